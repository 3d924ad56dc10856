#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The line-oriented text files the program keeps (configuration, language,
// history, project files): one byte per character, CR LF on disk.
//
// Characters above U+00FF: a line whose text cannot be written as ISO-8859-1, or
// whose ISO-8859-1 bytes would themselves read as UTF-8, is written as UTF-8.
// On reading, a line that is valid UTF-8 and holds a byte of 0x80 or more is
// read as UTF-8; every other line is ISO-8859-1. So every line we write reads
// back exactly, and ISO-8859-1 files written elsewhere read as they always did
// (unless a line happens to be valid multi-byte UTF-8, which real ISO-8859-1
// text practically never is).
namespace tw::TextFile {

// Reading rules: CR LF and a bare LF each end a line; a lone CR stays in the
// line; a byte 0x1A ends the file; a last line without a line end still counts;
// an empty file has no lines. Throws FileError(Open) when the file cannot be read.
QStringList ReadLines(const QString& path);
QStringList SplitLines(const QByteArray& content);

QString DecodeLine(const QByteArray& bytes);
QByteArray EncodeLine(const QString& line);

// Writes every line followed by CR LF through WriteBytes.
void WriteLines(const QString& path, const QStringList& lines);

struct WriteOptions
{
    // The new file's modification time in milliseconds since 1970 UTC; the
    // time of writing when negative.
    qint64 modifiedMSecs = -1;
    // The permissions of a file that did not exist before, less the umask. A
    // file that is replaced keeps its own.
    int newFileMode = 0666;
    // Never replace: when path exists, or another process puts a file there
    // while ours is written, that file stays and ours is dropped.
    bool keepExisting = false;
};

// The one way the program writes a whole file: the bytes go into a new
// temporary file beside path (unbuffered, every write and the close checked,
// flushed to disk), which then takes path's name, so a crash or a full disk
// leaves the old or the new file whole and never a short one. A symbolic link
// is followed and the file it points to replaced. Returns false only when
// keepExisting found a file in place. Throws FileError(Write) with the system's
// reason and leaves path untouched when any step fails; the temporary file is
// removed again.
bool WriteBytes(const QString& path, const QByteArray& data, const WriteOptions& options = {});

// Appends text (which may hold line breaks; each becomes CR LF) followed by a
// line end to an existing file. A last line without a line end gets one first.
// Costs the size of the text, not of the file. All of it goes to the file in one
// write or none of it does: when the disk is full (or the write fails for any
// reason) the file is cut back to its size before, so no half line is left.
// Throws FileError(Open) when the file does not exist or cannot be opened,
// FileError(Write) with the system's reason when writing fails.
void AppendText(const QString& path, const QString& text);

} // namespace tw::TextFile
