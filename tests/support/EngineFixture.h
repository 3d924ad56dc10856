#pragma once

#include "engine/SyncEngine.h"
#include "language/CTranslation.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace twtest {

// A host that records what a run shows and answers questions from a queue.
class RecordingHost : public tw::SyncHost
{
public:
    struct Message
    {
        QString text;
        QString caption;
        tw::MessageIcon icon;
    };

    void ShowState() override;
    void TakeState() override;
    void ShowMessage(const QString& text, const QString& caption, tw::MessageIcon icon) override;
    bool AskYesNo(const QString& text, const QString& caption) override;
    void SetStartButtonCaption(const QString& caption) override { buttonCaption = caption; }
    void ProcessEvents() override;
    void ShowHistory() override { ++historyShown; }
    void FileFailed(const QString& what, const QString& reason) override { failures << what + ": " + reason; }
    void FileSkipped(const QString& what, const QString& reason) override { skips << what + ": " + reason; }
    void FileDeleted(const QString& file) override { deleted << file; }
    void FileConflict(const QString& winner, const QString& loser, const QString& keptAs) override
    {
        conflicts << winner + " | " + loser + " | " + keptAs;
    }
    void Notice(const QString& text) override { notices << text; }

    tw::SyncState* state = nullptr;
    QStringList statuses; // every status text shown, in order
    std::vector<Message> messages;
    QStringList questions;
    std::deque<bool> answers; // answers to AskYesNo, front first (false when empty)
    QString buttonCaption;
    QStringList failures;
    QStringList skips;
    QStringList deleted;
    QStringList conflicts; // "winner | loser | kept as"
    QStringList notices;
    int historyShown = 0;
    int pumps = 0;
    std::function<void()> onPump;      // runs inside ProcessEvents
    std::function<void()> onTakeState; // runs inside TakeState
};

// A temporary world with a tiny language file whose text n reads "T<n>", a
// history folder with a history file, two pair folders and an engine.
class EngineFixture
{
public:
    EngineFixture();

    QString dir(const QString& relative) const; // created folder below the root
    QString file(const QString& relative, const QByteArray& content, const QDateTime& modified) const;
    static void setModified(const QString& path, const QDateTime& modified);
    static QByteArray content(const QString& path);
    QString historyText() const;
    void addPair(const QString& first, const QString& second); // entries
    static QString local(const QString& folder);               // local entry of a folder

    TestEnvironment env;
    tw::SyncState state;
    std::unique_ptr<tw::CTranslation> translation;
    RecordingHost host;
    std::unique_ptr<tw::SyncEngine> engine;
    QString historyFolder;
};

// A fixed local time well after 2000, plus minutes.
QDateTime At(int minutes, int seconds = 0);

} // namespace twtest
