/*
 * Builds the English sentence for a FileError from its kind, path and reason. The constructor
 * hands that sentence to std::runtime_error as what(), and message() rebuilds the same sentence
 * from the stored parts.
 */
#include "platform/FileError.h"

namespace tw {

namespace {
QString describe(FileError::Kind kind, const QString& path, const QString& detail)
{
    QString what;
    switch (kind) {
    case FileError::Kind::Open:
        what = QStringLiteral("Cannot open \"%1\"").arg(path);
        break;
    case FileError::Kind::Write:
        what = QStringLiteral("Cannot write \"%1\"").arg(path);
        break;
    case FileError::Kind::InvalidArgument:
        what = QStringLiteral("Invalid request for \"%1\"").arg(path);
        break;
    }
    // An empty detail leaves the sentence without a colon, as in: Cannot open "a.ini".
    if (!detail.isEmpty())
        what += QStringLiteral(": ") + detail;
    return what;
}
} // namespace

FileError::FileError(Kind kind, const QString& path, const QString& reason)
    : std::runtime_error(describe(kind, path, reason).toStdString()), m_kind(kind), m_path(path),
      m_reason(reason)
{
}

QString FileError::message() const
{
    return describe(m_kind, m_path, m_reason);
}

} // namespace tw
