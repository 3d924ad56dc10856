#pragma once

#include "platform/FileOutcome.h"

#include <QString>

// What the program remembers about a server beyond its entries: whether its
// data connections must be passive, and which certificate or host key the user
// chose to trust. Kept in "servers.txt" in the remote state folder, one line
// per server, so that an entry stays the single line its list stores.
namespace tw {

struct ServerSettings
{
    // Passive unless the user chose active for this server: the server then
    // never has to connect back to us, which NAT and firewalls forbid and
    // some servers get wrong with several connections at once.
    bool passive = true;
    // The trusted identity: "sha256//<base64>" for a TLS certificate's public
    // key, "SHA256:<base64>" for an SSH host key. Empty: the system's own
    // checks only.
    QString trustedKey;
};

// The folder that holds the remote state files (beside the configuration). Set
// by the front ends once the configuration is located; until then the
// per-user configuration folder.
void SetRemoteStateFolder(const QString& folder);
QString RemoteStateFolder();

// serverKey: "<scheme>://<host>:<port>", as ServerKey() in FtpConnection.h gives it.
// A missing or damaged file gives the defaults; lines it cannot read are ignored.
ServerSettings LoadServerSettings(const QString& serverKey);
FileOutcome SaveServerSettings(const QString& serverKey, const ServerSettings& settings);

} // namespace tw
