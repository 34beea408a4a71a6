#include "services/lifecycle/linux_update_script.h"

#include "data/api/dtos/app_release_dto.h"
#include "services/lifecycle/linux_keep_alive_files.h"

#include <stdexcept>

namespace vostrel {

QString LinuxUpdateScript::build(const UpdateHelperInputs& inputs, const Bundle& bundle) {
    checkUpdateHelperInputs(inputs);
    if (!isSafeReleaseLabel(bundle.label)) {
        throw std::invalid_argument("label: must be digits, letters, '.', '+' or '-'");
    }
    QString script =
        QStringLiteral("#!/bin/sh\n"
                       "# Written by Vostrel Agent: installs a downloaded build once the agent has closed.\n"
                       "set -u\n"
                       "umask 077\n");
    const auto assign = [&script](const char* name, const QString& value) {
        script += QString::fromLatin1(name) + u'=' + linux_keep_alive::shellQuote(value) + u'\n';
    };
    assign("app_root", bundle.appRoot);
    assign("label", bundle.label);
    assign("program", bundle.program);
    assign("fallback_app", inputs.appPath);
    assign("bundle", inputs.packagePath);
    assign("expected", inputs.sha256);
    assign("old_pid", QString::number(inputs.waitForPid));
    assign("log_file", inputs.logPath);
    assign("marker", inputs.readyMarkerPath);
    assign("systemctl_program", bundle.systemctl);
    assign("timer", bundle.timerName);
    assign("wait_ms", QString::number(inputs.waitForExit.count()));
    script += QStringLiteral(R"SH(current="$app_root/current"
watchdog_was_on=0
start_app=1

log() {
    printf '%s %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%N%:z)" "$1" >>"$log_file"
}

app_running() {
    kill -0 "$old_pid" 2>/dev/null
}

start_the_app() {
    if app_running; then
        return
    fi
    if [ -x "$current/$program" ]; then
        app="$current/$program"
    else
        app="$fallback_app"
    fi
    log 'Starting the app'
    setsid -f "$app" </dev/null >/dev/null 2>&1
}

watchdog() {
    "$systemctl_program" --user "$1" "$timer" >/dev/null 2>&1
    log "Watchdog $1"
}

# Every way out, a signal's too, leaves the watchdog as it was and an agent running.
finish() {
    code=$?
    trap - EXIT HUP INT TERM
    if [ "$start_app" = 1 ]; then
        start_the_app
    fi
    if [ "$watchdog_was_on" = 1 ]; then
        watchdog start
    fi
    exit "$code"
}

fail() {
    log "The update failed: $1"
    exit 1
}

printf 'ready\n' >"$marker"
trap finish EXIT
trap 'exit 1' HUP INT TERM

# Down before the wait: a watchdog tick in the gap would start an agent that the switch then replaces.
if "$systemctl_program" --user is-active --quiet "$timer" 2>/dev/null; then
    watchdog_was_on=1
    watchdog stop
fi

log 'Waiting for the app to close'
waited=0
while app_running; do
    if [ "$waited" -ge "$wait_ms" ]; then
        log 'The app did not close in time. The update was cancelled.'
        start_app=0
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 100))
done

# Held open from here: the bundle that is checked is the one that is unpacked, whatever happens to
# its name meanwhile.
[ -f "$bundle" ] || fail 'The bundle is gone'
exec 3<"$bundle"
hash=$(sha256sum </dev/fd/3 | cut -d ' ' -f 1)
if [ "$hash" != "$expected" ]; then
    log "The bundle does not match the published checksum ($hash). The update was cancelled."
    exec 3<&-
    rm -f "$bundle"
    exit 1
fi

log "Unpacking $label"
mkdir -p "$app_root/versions" || fail 'Cannot create the versions folder'
staging="$app_root/versions/.incoming-$$"
rm -rf "$staging"
mkdir "$staging" || fail 'Cannot create the unpacking folder'
tar -xzf /dev/fd/3 -C "$staging" --no-same-owner || { rm -rf "$staging"; fail 'The bundle could not be unpacked'; }
exec 3<&-
if [ ! -x "$staging/$program" ]; then
    rm -rf "$staging"
    fail 'The bundle holds no program'
fi
target="$app_root/versions/$label"
if [ -e "$target" ]; then
    mv "$target" "$staging.old" && rm -rf "$staging.old"
fi
mv "$staging" "$target" || fail 'Cannot move the new version in place'

# A rename over the old link: whoever starts the agent sees the old version or the new, never none.
ln -sfn "versions/$label" "$app_root/.current-$$" || fail 'Cannot create the link'
mv -Tf "$app_root/.current-$$" "$current" || { rm -f "$app_root/.current-$$"; fail 'Cannot switch to the new version'; }
log "Switched to $label"
rm -f "$bundle"
exit 0
)SH");
    return script;
}

} // namespace vostrel
