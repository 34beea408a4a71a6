$ErrorActionPreference = 'Stop'
Set-Content -LiteralPath 'C:\Users\Zoë O''Brien\AppData\Local\Temp\vostrel-agent-updates\helper-ready.txt' -Value 'ready'
$appPath = 'C:\Users\Zoë O''Brien\AppData\Local\Programs\Vostrel Agent\vostrel_agent.exe'
$logPath = 'C:\Users\Zoë O''Brien\AppData\Local\Temp\vostrel-agent-updates\update.log'
$installerPath = 'C:\Users\Zoë O''Brien\AppData\Local\Temp\vostrel-agent-updates\agent-1.4.0+57.exe'
$expectedHash = '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'
$waitForPid = 4242
$installerArguments = @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/CLOSEAPPLICATIONS', '/RELAUNCH=1', '/LOG="C:\Users\Zoë O''Brien\AppData\Local\Temp\vostrel-agent-updates\setup.log"')
function Write-UpdateLog([string]$message) {
    Add-Content -LiteralPath $logPath -Value ((Get-Date).ToString('o') + ' ' + $message)
}
function Test-AppRunning {
    return [bool](Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq $appPath })
}
function Start-App {
    if (-not (Test-AppRunning)) {
        Write-UpdateLog 'Starting the app'
        Start-Process -FilePath $appPath
    }
}
function Set-Watchdog([string]$switch) {
    & schtasks.exe /change /tn 'VostrelAgentWatchdog' $switch | Out-Null
    Write-UpdateLog ('Watchdog ' + $switch)
}
$exitCode = 0
$startApp = $true
$watchdogOff = $false
$stream = $null
try {
    Set-Watchdog '/disable'
    $watchdogOff = $true
    Write-UpdateLog 'Waiting for the app to close'
    $process = Get-Process -Id $waitForPid -ErrorAction SilentlyContinue
    if ($process -and -not $process.WaitForExit(120000)) {
        Write-UpdateLog 'The app did not close in time. The update was cancelled.'
        $startApp = $false
        $exitCode = 1
    } else {
        $stream = [System.IO.File]::Open($installerPath, 'Open', 'Read', 'Read')
        $sha = [System.Security.Cryptography.SHA256]::Create()
        $hash = -join ($sha.ComputeHash($stream) | ForEach-Object { $_.ToString('x2') })
        if ($hash -ne $expectedHash) {
            Write-UpdateLog ('The setup file does not match the published checksum (' + $hash + '). The update was cancelled.')
            $stream.Dispose()
            $stream = $null
            Remove-Item -LiteralPath $installerPath -Force
            $exitCode = 1
        } else {
            Write-UpdateLog 'Running the installer'
            $installer = Start-Process -FilePath $installerPath -ArgumentList $installerArguments -PassThru
            $stream.Dispose()
            $stream = $null
            $installer.WaitForExit()
            Write-UpdateLog ('Installer exit code ' + $installer.ExitCode)
            Start-Sleep -Seconds 5
            Remove-Item -LiteralPath $installerPath -Force -ErrorAction SilentlyContinue
        }
    }
} catch {
    Write-UpdateLog ('The update failed: ' + $_)
    $exitCode = 1
} finally {
    if ($stream) { $stream.Dispose() }
    if ($watchdogOff) { Set-Watchdog '/enable' }
}
if ($startApp) { Start-App }
exit $exitCode
