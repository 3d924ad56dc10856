#include "remote/FtpConnectionTest.h"

#include "platform/ProgramFolder.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpRemote.h"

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

// The operations already keep the password out of what they report; the test
// shows its reasons in a message box, so it makes sure once more.
QString withoutPassword(QString reason, const QString& password)
{
    if (!password.isEmpty())
        reason.replace(password, QStringLiteral("****"));
    return reason;
}

} // namespace

FtpTestLogin ConnectForFtpTest(const FtpLogin& login)
{
    const FtpConnection connection(login);
    return FtpTestLogin{connection.isOpen(), connection.error(), connection.untrustedKey()};
}

FtpTestReport RunFtpConnectionTest(const QString& serverText, const QString& user, const QString& password,
                                   const QString& folder,
                                   const std::function<void(const FtpTestReport&)>& show,
                                   const FtpTestConnect& connect)
{
    const auto report = [&show](FtpTestReport step) {
        if (show)
            show(step);
        return step;
    };
    const auto failed = [&report](FtpTestMessage message, const QString& reason, const QString& key = {}) {
        return report(FtpTestReport{message, reason, key});
    };
    if (!ServerScheme(serverText))
        return report(FtpTestReport{FtpTestMessage::NotAnFtpAddress, {}, {}});
    // The dialog holds the password as it is to be stored; the test reveals it
    // once, as a run would.
    const RevealedSecret secret = RevealSecret(password);
    // The folder is the operations' to check, as for any other file.
    const RemoteSide side = MakeRemoteSide(serverText, user, secret.text, QString());
    const QStringList levels = FtpFolderLevels(folder);
    if (!secret.ok || !side.usable())
        return failed(FtpTestMessage::UploadFailed,
                      ParseFtpServer(serverText)
                          ? QStringLiteral("the user name or the password holds characters that cannot be "
                                           "sent, or the stored password cannot be read")
                          : QStringLiteral("the server name is not a host name with an optional port"));
    const FtpLogin* const login = &side.login;
    const QString& revealed = login->password;

    const QString original = ProgramFolder() + QStringLiteral("/config.ini");
    const QByteArray content = readAll(original);
    if (content.isNull())
        return failed(FtpTestMessage::UploadFailed,
                      QStringLiteral("the test file %1 cannot be read").arg(original));

    // Logging in on its own first tells a server that is not trusted from one
    // that refuses a file, and leaves the connection in the pool for the upload.
    const FtpTestLogin loggedIn = connect ? connect(*login) : ConnectForFtpTest(*login);
    if (!loggedIn.open)
        return failed(FtpTestMessage::UploadFailed,
                      withoutPassword(loggedIn.error.isEmpty() ? QStringLiteral("the server gave no reason")
                                                               : loggedIn.error,
                                      revealed),
                      loggedIn.untrustedKey);

    // The test file goes out under a name that cannot be one of the user's files
    // and that listings skip, should it ever be left behind.
    const QString transfer = TransferFolder();
    const QString testName = NewTransferTemporaryName();
    const QString copy = transfer + QLatin1Char('/') + testName;
    if (!QFile::copy(original, copy)) {
        QFile::remove(copy);
        return failed(FtpTestMessage::UploadFailed,
                      QStringLiteral("the test file cannot be written into %1").arg(transfer));
    }
    const FileOutcome uploaded = UploadFile(copy, side, levels);
    QFile::remove(copy);
    if (!uploaded)
        return failed(FtpTestMessage::UploadFailed, withoutPassword(uploaded.reason(), revealed));
    report(FtpTestReport{FtpTestMessage::Uploaded, {}, {}});

    // The copy that comes back must be the file that went out, byte for byte.
    const FileOutcome downloaded = DownloadFile(transfer, side, levels, testName);
    const bool same = downloaded.ok() && readAll(copy) == content;
    QFile::remove(copy);
    (void)DeleteRemoteFile(side, levels, testName);
    if (!downloaded)
        return failed(FtpTestMessage::DownloadFailed, withoutPassword(downloaded.reason(), revealed));
    if (!same)
        return failed(FtpTestMessage::DownloadFailed,
                      QStringLiteral("the file that came back is not the file that was sent"));
    return report(FtpTestReport{FtpTestMessage::DownloadSucceeded, {}, {}});
}

} // namespace tw
