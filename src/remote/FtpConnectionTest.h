#pragma once

#include <QString>

#include <functional>

namespace tw {

// The messages of the FTP server dialog's connection test, by their text numbers.
enum class FtpTestMessage {
    NotAnFtpAddress = 198, // the server text does not begin with "ftp://"
    UploadFailed = 199,
    Uploaded = 187, // shown before the download starts
    DownloadSucceeded = 189,
    DownloadFailed = 191,
};

// Uploads the program folder's "config.ini" into folder on the server and
// downloads it back into the transfer folder, reporting each message in order
// through show (Uploaded comes before the download, so a dialog can show it at
// that moment); returns the last one. The file travels under a temporary name
// of its own, so a file of the user's called "config.ini" is never touched, and
// both copies are removed again. password is as typed or as stored.
FtpTestMessage RunFtpConnectionTest(const QString& serverText, const QString& user, const QString& password,
                                    const QString& folder,
                                    const std::function<void(FtpTestMessage)>& show = {});

} // namespace tw
