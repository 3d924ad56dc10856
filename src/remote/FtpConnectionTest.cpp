#include "remote/FtpConnectionTest.h"

#include "remote/Ftp.h"
#include "remote/FtpRemote.h"
#include "platform/ProgramFolder.h"

#include <QFile>

namespace tw {

namespace {

// Null when the file cannot be read; an empty file gives an empty, non-null array.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray("");
    return content;
}

} // namespace

FtpTestMessage RunFtpConnectionTest(const QString& serverText, const QString& user, const QString& password,
                                    const QString& folder, const std::function<void(FtpTestMessage)>& show)
{
    const auto report = [&show](FtpTestMessage message) {
        if (show)
            show(message);
        return message;
    };
    const std::optional<RemoteScheme> scheme = EntryScheme(serverText);
    if (!scheme)
        return report(FtpTestMessage::NotAnFtpAddress);
    // The operations take plain FTP servers without their prefix.
    const QString host = *scheme == RemoteScheme::Ftp ? serverText.mid(FtpPrefix.size()) : serverText;

    // The test file goes out under a name that cannot be one of the user's files
    // and that listings skip, should it ever be left behind.
    const QString transfer = TransferFolder();
    const QString testName = NewTransferTemporaryName();
    const QString copy = transfer + QLatin1Char('/') + testName;
    const QByteArray content = readAll(ProgramFolder() + QStringLiteral("/config.ini"));
    const bool uploaded = !content.isNull() &&
                          QFile::copy(ProgramFolder() + QStringLiteral("/config.ini"), copy) &&
                          UploadFile(copy, host, user, password, folder).ok();
    QFile::remove(copy);
    if (!uploaded)
        return report(FtpTestMessage::UploadFailed);
    report(FtpTestMessage::Uploaded);

    // The copy that comes back must be the file that went out, byte for byte.
    const bool downloaded =
        DownloadFile(transfer, host, user, password, folder, testName).ok() && readAll(copy) == content;
    QFile::remove(copy);
    (void)DeleteRemoteFile(host, user, password, folder, testName);
    return report(downloaded ? FtpTestMessage::DownloadSucceeded : FtpTestMessage::DownloadFailed);
}

} // namespace tw
