// Times the FTP calls a synchronization run makes for one pair of a local
// folder and an FTP folder, in the order the run makes them: the upload pass
// (local files listed, remote time of each, upload when newer) and the download
// pass (remote files listed, remote time of each, local time compared).
//
//   bench_ftp <local folder> <server host:port> <user> <password> <remote folder>
//
// Run it twice: the first run uploads everything, the second finds every file
// equal and transfers nothing. bench/ftp_vs_lftp.sh does both against a local
// server and times lftp's mirror for comparison.
#include "folders/ServerSides.h"
#include "remote/Ftp.h"
#include "remote/FtpTime.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

using namespace tw;

namespace {

TimeValue localTime(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return TimeValueFromUtcSeconds(status.st_mtim.tv_sec);
}

qint64 minute(TimeValue t)
{
    return t / 60;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        QTextStream(stderr)
            << "usage: bench_ftp <local folder> <host:port> <user> <password> <remote folder>\n";
        return 2;
    }
    const QString local = QString::fromLocal8Bit(argv[1]);
    const QString server = QString::fromLocal8Bit(argv[2]);
    const QString user = QString::fromLocal8Bit(argv[3]);
    const QString password = QString::fromLocal8Bit(argv[4]);
    const QString remote = QString::fromLocal8Bit(argv[5]);
    const QString entry = QStringLiteral("ftp://%1/...@!@%2@!@%3@!@%4").arg(server, user, password, remote);
    ServerSides sides;

    QElapsedTimer clock;
    clock.start();
    int uploads = 0, downloads = 0, files = 0;

    QDirIterator it(local, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(local.size() + 1);
        const ServerFile target = sides.file(entry + QLatin1Char('/') + relative);
        ++files;
        if (minute(localTime(path)) > minute(RemoteFileTime(*target.side, target.folder, target.name))) {
            (void)UploadFile(path, *target.side, target.folder);
            ++uploads;
        }
    }
    const qint64 upPass = clock.restart();

    QStringList listed;
    ListRemoteFiles(
        *sides.entry(entry).side, listed,
        [&server, &remote](const QString& f) {
            QTextStream(stderr) << "cannot list " << server << '/' << remote << f << '\n';
        },
        QStringLiteral(".tandemweaver-versions"));
    for (const QString& path : listed) {
        const ServerFile source = sides.file(entry + path);
        const QString target = local + path;
        if (minute(RemoteFileTime(*source.side, source.folder, source.name)) > minute(localTime(target))) {
            (void)DownloadFile(target.left(target.lastIndexOf(QLatin1Char('/'))), *source.side, source.folder,
                               source.name);
            ++downloads;
        }
    }
    const qint64 downPass = clock.restart();
    CloseFtpConnections();

    QTextStream(stdout) << files << " local files, " << listed.size() << " remote files; upload pass "
                        << upPass << " ms (" << uploads << " uploads), download pass " << downPass << " ms ("
                        << downloads << " downloads), total " << (upPass + downPass) << " ms\n";
    return 0;
}
