#include "services/lifecycle/windows_update_script.h"

namespace vostrel {

QString WindowsUpdateScript::quote(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString WindowsUpdateScript::build(const UpdateHelperInputs& inputs, const QString& setupLogPath) {
    checkUpdateHelperInputs(inputs);
    QString script;
    const auto line = [&script](const QString& text) {
        script += text + QStringLiteral("\r\n");
    };
    line(QStringLiteral("$ErrorActionPreference = 'Stop'"));
    line(QStringLiteral("Set-Content -LiteralPath ") + quote(inputs.readyMarkerPath) +
         QStringLiteral(" -Value 'ready'"));
    line(QStringLiteral("$appPath = ") + quote(inputs.appPath));
    line(QStringLiteral("$logPath = ") + quote(inputs.logPath));
    line(QStringLiteral("$installerPath = ") + quote(inputs.packagePath));
    line(QStringLiteral("$expectedHash = ") + quote(inputs.sha256));
    line(QStringLiteral("$waitForPid = ") + QString::number(inputs.waitForPid));
    line(QStringLiteral("$installerArguments = @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', "
                        "'/CLOSEAPPLICATIONS', '/RELAUNCH=1', ") +
         quote(QStringLiteral("/LOG=\"") + setupLogPath + u'"') + u')');
    line(QStringLiteral("function Write-UpdateLog([string]$message) {"));
    line(QStringLiteral(
        "    Add-Content -LiteralPath $logPath -Value ((Get-Date).ToString('o') + ' ' + $message)"));
    line(QStringLiteral("}"));
    line(QStringLiteral("function Test-AppRunning {"));
    line(QStringLiteral("    return [bool](Get-Process -ErrorAction SilentlyContinue | Where-Object { "
                        "$_.Path -eq $appPath })"));
    line(QStringLiteral("}"));
    line(QStringLiteral("function Start-App {"));
    line(QStringLiteral("    if (-not (Test-AppRunning)) {"));
    line(QStringLiteral("        Write-UpdateLog 'Starting the app'"));
    line(QStringLiteral("        Start-Process -FilePath $appPath"));
    line(QStringLiteral("    }"));
    line(QStringLiteral("}"));
    line(QStringLiteral("function Set-Watchdog([string]$switch) {"));
    line(QStringLiteral("    & schtasks.exe /change /tn ") + quote(QString::fromLatin1(kWatchdogTaskName)) +
         QStringLiteral(" $switch | Out-Null"));
    line(QStringLiteral("    Write-UpdateLog ('Watchdog ' + $switch)"));
    line(QStringLiteral("}"));
    line(QStringLiteral("$exitCode = 0"));
    line(QStringLiteral("$startApp = $true"));
    line(QStringLiteral("$watchdogOff = $false"));
    line(QStringLiteral("$stream = $null"));
    line(QStringLiteral("try {"));
    // Down before the wait: a watchdog tick in the gap would start an agent the installer then kills.
    line(QStringLiteral("    Set-Watchdog '/disable'"));
    line(QStringLiteral("    $watchdogOff = $true"));
    line(QStringLiteral("    Write-UpdateLog 'Waiting for the app to close'"));
    line(QStringLiteral("    $process = Get-Process -Id $waitForPid -ErrorAction SilentlyContinue"));
    line(QStringLiteral("    if ($process -and -not $process.WaitForExit(") +
         QString::number(inputs.waitForExit.count()) + QStringLiteral(")) {"));
    line(
        QStringLiteral("        Write-UpdateLog 'The app did not close in time. The update was cancelled.'"));
    line(QStringLiteral("        $startApp = $false"));
    line(QStringLiteral("        $exitCode = 1"));
    line(QStringLiteral("    } else {"));
    line(QStringLiteral("        $stream = [System.IO.File]::Open($installerPath, 'Open', 'Read', 'Read')"));
    line(QStringLiteral("        $sha = [System.Security.Cryptography.SHA256]::Create()"));
    line(QStringLiteral(
        "        $hash = -join ($sha.ComputeHash($stream) | ForEach-Object { $_.ToString('x2') })"));
    line(QStringLiteral("        if ($hash -ne $expectedHash) {"));
    line(QStringLiteral("            Write-UpdateLog ('The setup file does not match the published checksum "
                        "(' + $hash + '). The update was cancelled.')"));
    line(QStringLiteral("            $stream.Dispose()"));
    line(QStringLiteral("            $stream = $null"));
    line(QStringLiteral("            Remove-Item -LiteralPath $installerPath -Force"));
    line(QStringLiteral("            $exitCode = 1"));
    line(QStringLiteral("        } else {"));
    line(QStringLiteral("            Write-UpdateLog 'Running the installer'"));
    line(QStringLiteral("            $installer = Start-Process -FilePath $installerPath -ArgumentList "
                        "$installerArguments -PassThru"));
    line(QStringLiteral("            $stream.Dispose()"));
    line(QStringLiteral("            $stream = $null"));
    line(QStringLiteral("            $installer.WaitForExit()"));
    line(QStringLiteral("            Write-UpdateLog ('Installer exit code ' + $installer.ExitCode)"));
    line(QStringLiteral("            Start-Sleep -Seconds 5"));
    line(QStringLiteral(
        "            Remove-Item -LiteralPath $installerPath -Force -ErrorAction SilentlyContinue"));
    line(QStringLiteral("        }"));
    line(QStringLiteral("    }"));
    line(QStringLiteral("} catch {"));
    line(QStringLiteral("    Write-UpdateLog ('The update failed: ' + $_)"));
    line(QStringLiteral("    $exitCode = 1"));
    line(QStringLiteral("} finally {"));
    line(QStringLiteral("    if ($stream) { $stream.Dispose() }"));
    line(QStringLiteral("    if ($watchdogOff) { Set-Watchdog '/enable' }"));
    line(QStringLiteral("}"));
    line(QStringLiteral("if ($startApp) { Start-App }"));
    line(QStringLiteral("exit $exitCode"));
    return script;
}

} // namespace vostrel
