#pragma once

#include "remote/FtpConnection.h"

#include <QString>

#include <functional>

namespace tw {

// The messages of the FTP server dialog's connection test, by their text numbers.
enum class FtpTestMessage {
    NotAnFtpAddress = 198, // the server text does not begin with "ftp://", "ftps://" or "sftp://"
    UploadFailed = 199,
    Uploaded = 187,           // shown before the download starts
    DownloadSucceeded = 1020, // "%s" names the protocol
    DownloadFailed = 191,
};

// One step of the test as the user is to see it.
struct FtpTestReport
{
    FtpTestMessage message = FtpTestMessage::NotAnFtpAddress;
    // A failure's cause in the words of the server or the library ("530 Login
    // incorrect."); empty for the steps that worked. Never holds the password.
    QString reason;
    // The fingerprint of the certificate ("sha256//...") or SSH host key
    // ("SHA256:...") the server showed when the failure is that it is not
    // trusted; empty otherwise.
    QString untrustedKey;
};

// What logging in to the server came to, before any file moves.
struct FtpTestLogin
{
    bool open = false;
    QString error;
    QString untrustedKey;
};
using FtpTestConnect = std::function<FtpTestLogin(const FtpLogin& login)>;

// Logs in with a pooled connection, which the upload then goes on with.
FtpTestLogin ConnectForFtpTest(const FtpLogin& login);

// Logs in through connect, uploads the program folder's "config.ini" into
// folder on the server and downloads it back into the transfer folder,
// reporting each step in order through show (Uploaded comes before the
// download, so a dialog can show it at that moment); returns the last one. The
// file travels under a temporary name of its own, so a file of the user's
// called "config.ini" is never touched, and both copies are removed again.
// password is as typed or as stored.
FtpTestReport RunFtpConnectionTest(const QString& serverText, const QString& user, const QString& password,
                                   const QString& folder,
                                   const std::function<void(const FtpTestReport&)>& show = {},
                                   const FtpTestConnect& connect = ConnectForFtpTest);

} // namespace tw
