// Published builds of the agent: the release lookup and the download, with scripted faults.
#include "simulated_venue_backend.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QUrlQuery>

#include <cstring>

namespace vostrel::fakes {

namespace {

// Published download URLs are built with this prefix and _download accepts only paths under it.
// The redirect fault strips it to form the mirror path.
constexpr char kFilesPrefix[] = "/download/files/";

SimHttpResponse fileAnswer(const QByteArray& bytes) {
    SimHttpResponse response;
    response.contentType = "application/octet-stream";
    response.body = bytes;
    return response;
}

} // namespace

// A missing or unrecognised kind leaves the kind the struct starts with. A fault without "times"
// applies to one download, and one without "bytes" uses 0.
SimDownloadFault SimDownloadFault::fromJson(const SimJson& json) {
    SimDownloadFault fault;
    const QString kind = stringMember(json, "kind").value_or(QString());
    if (kind == u"short_body") {
        fault.kind = Kind::shortBody;
    } else if (kind == u"stall") {
        fault.kind = Kind::stall;
    } else if (kind == u"redirect") {
        fault.kind = Kind::redirect;
    } else if (kind == u"not_found") {
        fault.kind = Kind::notFound;
    }
    fault.bytes = json.value("bytes", 0);
    fault.times = json.value("times", 1);
    return fault;
}

// For example, platform "linux", version "1.2.0" and build 7 give the name "agent-linux-1.2.0+7",
// served under "/download/files/agent-linux-1.2.0+7". The record carries the hex SHA-256 and the
// size of exactly these bytes.
SimJson SimulatedVenueBackend::publishRelease(const QString& platform, const QString& version, int build,
                                              const QByteArray& bytes) {
    const QString name = QStringLiteral("agent-%1-%2+%3").arg(platform, version).arg(build);
    SimJson record = SimJson::object();
    record["version"] = version.toStdString();
    record["build_number"] = build;
    record["download_url"] = QString(baseUrl() + QLatin1String(kFilesPrefix) + name).toStdString();
    record["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    record["platform"] = platform.toStdString();
    record["size_bytes"] = bytes.size();
    // Removing the platform's earlier release first keeps at most one release per platform, so
    // lookups and downloads never find an older build.
    std::erase_if(_releases, [&](const Release& release) { return release.platform == platform; });
    _releases.push_back({platform, record, bytes});
    return record;
}

void SimulatedVenueBackend::unpublishReleases() {
    _releases.clear();
}

void SimulatedVenueBackend::addDownloadFault(SimDownloadFault fault) {
    _downloadFaults.push_back(fault);
}

// The platform must match exactly. Without the query item it is an empty string, which matches
// only a release published with an empty platform.
SimHttpResponse SimulatedVenueBackend::_latestRelease(const SimRouteCall& call) {
    const QUrlQuery query(QString::fromUtf8(call.request.query()));
    const QString platform = query.queryItemValue(QStringLiteral("platform"));
    for (const Release& release : _releases) {
        if (release.platform == platform) {
            return jsonAnswer(200, release.record);
        }
    }
    return messageAnswer(404, "No release for this platform.");
}

// The mirror matches on the URL's last "/"+name suffix and applies no fault, so a redirect fault
// leads to an intact copy.
SimHttpResponse SimulatedVenueBackend::_mirrorDownload(const SimRouteCall& call) {
    for (const Release& release : _releases) {
        if (QString::fromStdString(release.record["download_url"].get<std::string>())
                .endsWith(QLatin1Char('/') + call.param("name"))) {
            return fileAnswer(release.bytes);
        }
    }
    return messageAnswer(404, "No such file.");
}

// Returns nullopt for anything but a GET under the files prefix, leaving that request to the rest
// of the handling. Faults are used only by downloads that find a file, oldest first.
std::optional<SimHttpAction> SimulatedVenueBackend::_download(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    if (request.method != "GET" || !path.startsWith(kFilesPrefix)) {
        return std::nullopt;
    }
    const Release* found = nullptr;
    for (const Release& release : _releases) {
        // When several URLs end with the path, the last release in the list wins.
        if (QByteArray::fromStdString(release.record["download_url"].get<std::string>()).endsWith(path)) {
            found = &release;
        }
    }
    SimHttpAction action;
    if (!found) {
        action.response = messageAnswer(404, "No such file.");
        return action;
    }
    action.response = fileAnswer(found->bytes);
    if (_downloadFaults.empty()) {
        return action;
    }
    // The fault is copied before its count drops, because erasing it would leave the reference
    // dangling. With times 2 it applies to two downloads and is then removed. With times 0 or less
    // it is never removed and hits every download.
    SimDownloadFault& fault = _downloadFaults.front();
    const SimDownloadFault applied = fault;
    if (fault.times > 0 && --fault.times == 0) {
        _downloadFaults.erase(_downloadFaults.begin());
    }
    switch (applied.kind) {
    case SimDownloadFault::Kind::wrongHash:
        if (!action.response.body.isEmpty()) {
            // XOR on the first byte keeps the length but changes the SHA-256, so only the hash
            // check can catch it.
            action.response.body[0] = char(action.response.body[0] ^ 0x5a);
        }
        break;
    case SimDownloadFault::Kind::shortBody:
        // Clamping keeps the cut within the file: bytes 100 on a 60-byte file sends all 60 bytes,
        // then closes.
        action.bodyBytesThenClose = std::min(applied.bytes, action.response.body.size());
        break;
    case SimDownloadFault::Kind::stall:
        action.bodyBytesThenStall = std::min(applied.bytes, action.response.body.size());
        break;
    case SimDownloadFault::Kind::redirect:
        action.response = SimHttpResponse::json(302, {});
        action.response.headers.append(
            {"Location", "/download/mirror/" + path.mid(qsizetype(std::strlen(kFilesPrefix)))});
        break;
    case SimDownloadFault::Kind::notFound:
        action.response = messageAnswer(404, "No such file.");
        break;
    }
    return action;
}

} // namespace vostrel::fakes
