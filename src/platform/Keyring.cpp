#include "platform/Keyring.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <libsecret/secret.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TokenBytes = 16;
// How long a keyring that did not answer is left alone.
constexpr auto SilenceRemembered = std::chrono::minutes(1);

const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.quillbrix.Tandemweaver.Password";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct Unref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Ref = std::unique_ptr<T, Unref>;

struct Error
{
    GError* error = nullptr;
    ~Error() { g_clear_error(&error); }
    GError** out()
    {
        g_clear_error(&error);
        return &error;
    }
};

// Wipes the bytes of a password once they have been handed over.
struct Wiped
{
    QByteArray bytes;
    ~Wiped()
    {
        if (!bytes.isEmpty())
            sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
};

// A service whose every prompt is refused: unlocking a collection or making a
// default one would put a window in front of the user in the middle of a run,
// or wait for an answer from a thread nobody looks at.
GQuark refusedPromptDomain()
{
    return g_quark_from_static_string("tw-keyring-prompt-refused");
}

GVariant* refusePromptNow(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error)
{
    g_set_error_literal(error, refusedPromptDomain(), 1, "the keyring wants to ask the user");
    return nullptr;
}

void refusePrompt(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(self, cancellable, callback, data);
    g_task_return_new_error(task, refusedPromptDomain(), 1, "%s", "the keyring wants to ask the user");
    g_object_unref(task);
}

GVariant* refusedPrompt(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// libsecret's own constructor points every service at the shared session bus
// connection, which ends the whole process when the bus goes away and outlives
// a change of bus. Ours keeps the private connection it was given.
GObject* constructOnGivenConnection(GType type, guint count, GObjectConstructParam* properties)
{
    auto* parent = static_cast<GObjectClass*>(g_type_class_peek(SECRET_TYPE_SERVICE));
    GObject* object = parent->constructor(type, count, properties);
    g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
    return object;
}

void makePromptless(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->constructor = constructOnGivenConnection;
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_sync = refusePromptNow;
    service->prompt_async = refusePrompt;
    service->prompt_finish = refusedPrompt;
}

GType promptlessServiceType()
{
    static const GType type = g_type_register_static_simple(SECRET_TYPE_SERVICE, "TwPromptlessSecretService",
                                                            sizeof(SecretServiceClass), makePromptless,
                                                            sizeof(SecretService), nullptr, GTypeFlags(0));
    return type;
}

// Cancels what it guards once the time is up. The sync calls run main loops of
// their own, which a timer source on any other loop would never reach.
class Deadline
{
public:
    Deadline() : m_cancellable(g_cancellable_new())
    {
        try {
            m_watch = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            // Nothing could end a call that hangs: better not to start it.
            m_passed = true;
            g_cancellable_cancel(m_cancellable);
        }
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        if (m_watch.joinable())
            m_watch.join();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool passed() const { return m_passed; }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, std::chrono::seconds(KeyringTimeoutSeconds),
                             [this] { return m_finished; })) {
            m_passed = true;
            g_cancellable_cancel(m_cancellable);
        }
    }

    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    std::atomic<bool> m_passed = false;
    std::thread m_watch;
};

// The bus whose keyring last did not answer in time, and until when it is left
// alone. Another address (a new login, a test's own bus) is asked at once.
std::mutex silenceMutex;
QByteArray silentBus;
Clock::time_point silentUntil;

bool knownSilent(const QByteArray& bus)
{
    std::lock_guard lock(silenceMutex);
    return bus == silentBus && Clock::now() < silentUntil;
}

void rememberSilence(const QByteArray& bus, bool silent)
{
    std::lock_guard lock(silenceMutex);
    if (silent) {
        silentBus = bus;
        silentUntil = Clock::now() + SilenceRemembered;
    } else if (bus == silentBus) {
        silentBus.clear();
    }
}

// Why the keyring is not to be asked at all; empty when it may be.
QString notToBeAsked(const QByteArray& bus)
{
    if (qgetenv("TW_KEYRING").trimmed().toLower() == "off")
        return QStringLiteral("it is switched off (TW_KEYRING=off)");
    // Without an address GLib would look for a bus of its own, and an
    // autolaunch address would start one.
    if (bus.trimmed().isEmpty() || bus.contains("autolaunch:"))
        return QStringLiteral("there is no desktop session here (DBUS_SESSION_BUS_ADDRESS is not set)");
    return QString();
}

QString timeoutReason()
{
    return QStringLiteral("it did not answer within %1 seconds").arg(KeyringTimeoutSeconds);
}

QString messageOf(const GError* error)
{
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    const QString message = QString::fromUtf8(copy->message);
    g_error_free(copy);
    return message;
}

// One conversation with the keyring: a connection of its own (a shared one
// would end the whole process when the bus goes away, and would outlive a
// change of bus), the service on it with a session for passing secrets, and
// every step under one deadline.
class Conversation
{
public:
    Conversation()
    {
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_reason = notToBeAsked(m_bus);
        if (!m_reason.isEmpty())
            return;
        if (knownSilent(m_bus)) {
            m_reason = timeoutReason();
            return;
        }

        m_deadline = std::make_unique<Deadline>();
        // Whatever the connection and the service schedule lands here, not on
        // the loop of the thread that called (a window's, perhaps).
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);

        Error error;
        m_connection.reset(g_dbus_connection_new_for_address_sync(
            m_bus.constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable(), error.out()));
        if (!m_connection) {
            m_reason =
                m_deadline->passed()
                    ? timeoutReason()
                    : QStringLiteral("the desktop bus cannot be reached (%1)").arg(messageOf(error.error));
            rememberSilence(m_bus, m_deadline->passed());
            return;
        }
        m_service.reset(static_cast<SecretService*>(
            g_initable_new(promptlessServiceType(), cancellable(), error.out(), "g-connection",
                           m_connection.get(), "flags", SECRET_SERVICE_OPEN_SESSION, nullptr)));
        if (!m_service)
            failed(error.error);
    }

    ~Conversation()
    {
        m_service.reset();
        if (m_connection)
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection.reset();
        if (m_context) {
            while (g_main_context_iteration(m_context, FALSE)) {
            }
            g_main_context_pop_thread_default(m_context);
            g_main_context_unref(m_context);
        }
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Whether the collection new items go to is locked. A locked collection
    // does not show its items to a search, so finding nothing there says
    // nothing. Nothing when the keyring did not answer the question (then in
    // reason()).
    std::optional<bool> defaultCollectionLocked()
    {
        Error error;
        GVariant* alias = g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable(), error.out());
        if (!alias) {
            failed(error.error);
            return std::nullopt;
        }
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        // "/": no default collection at all, so nothing hides there.
        const bool none = g_strcmp0(path, "/") == 0;
        GVariant* locked =
            none ? nullptr
                 : g_dbus_connection_call_sync(
                       m_connection.get(), "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties",
                       "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable(), error.out());
        g_variant_unref(alias);
        if (none)
            return false;
        if (!locked) {
            failed(error.error);
            return std::nullopt;
        }
        GVariant* value = nullptr;
        g_variant_get(locked, "(v)", &value);
        const bool isLocked =
            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(locked);
        if (isLocked)
            m_reason = QStringLiteral("it is locked");
        return isLocked;
    }

    SecretService* service() const { return m_service.get(); }
    GCancellable* cancellable() const { return m_deadline->cancellable(); }
    const QString& reason() const { return m_reason; }

    // The keyring answered as asked.
    void answered() { rememberSilence(m_bus, false); }
    // Says why the keyring did not do as asked, in reason().
    void failed(const GError* error)
    {
        const bool silent = m_deadline->passed();
        rememberSilence(m_bus, silent);
        if (silent)
            m_reason = timeoutReason();
        else if (error == nullptr)
            m_reason = QStringLiteral("it gave no answer");
        else if (error->domain == refusedPromptDomain() ||
                 g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            m_reason = QStringLiteral("it is locked");
        else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            m_reason = QStringLiteral("no keyring runs in this session");
        else
            m_reason = QStringLiteral("it refused (%1)").arg(messageOf(error));
    }

private:
    QByteArray m_bus;
    QString m_reason;
    std::unique_ptr<Deadline> m_deadline;
    GMainContext* m_context = nullptr;
    Ref<GDBusConnection> m_connection;
    Ref<SecretService> m_service;
};

// The attributes that find the item of token; token must outlive them.
struct Attributes
{
    explicit Attributes(const QByteArray& token) : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("id"), const_cast<char*>(token.constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

QString newToken()
{
    quint32 words[TokenBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

bool KeyringEnabled()
{
    return notToBeAsked(qgetenv("DBUS_SESSION_BUS_ADDRESS")).isEmpty();
}

bool IsKeyringToken(const QString& text)
{
    if (text.size() != TokenBytes * 2)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

std::optional<QString> StoreInKeyring(const QString& secret, QString* whyNot)
{
    Conversation keyring;
    if (!keyring.service()) {
        if (whyNot)
            *whyNot = keyring.reason();
        return std::nullopt;
    }
    const QString token = newToken();
    const QByteArray tokenBytes = token.toLatin1();
    const Attributes attributes(tokenBytes);
    const Wiped plain{secret.toUtf8()};
    SecretValue* value = secret_value_new(plain.bytes.constData(), plain.bytes.size(), "text/plain");
    Error error;
    // The default collection: the one the desktop unlocks at log-in.
    const bool stored = secret_service_store_sync(keyring.service(), passwordSchema(), attributes.table,
                                                  nullptr, "Quillbrix Tandemweaver server password", value,
                                                  keyring.cancellable(), error.out());
    secret_value_unref(value);
    if (!stored) {
        keyring.failed(error.error);
        if (whyNot)
            *whyNot = keyring.reason();
        return std::nullopt;
    }
    keyring.answered();
    return token;
}

KeyringLookup LookUpInKeyring(const QString& token)
{
    const auto unavailable = [](const QString& reason) {
        return KeyringLookup{KeyringLookup::Outcome::Unavailable, QString(), reason};
    };
    const auto notFound = [](const QString& reason) {
        return KeyringLookup{KeyringLookup::Outcome::NotFound, QString(), reason};
    };
    if (!IsKeyringToken(token))
        return notFound(QStringLiteral("it holds no password by that name"));
    Conversation keyring;
    if (!keyring.service())
        return unavailable(keyring.reason());

    const QByteArray tokenBytes = token.toLatin1();
    const Attributes attributes(tokenBytes);
    Error error;
    // A search rather than secret_service_lookup_sync, which (in libsecret
    // 0.20) leaks a reply on every call. Locked items come back without their secret: unlocking them
    // would need a prompt.
    GList* items = secret_service_search_sync(keyring.service(), passwordSchema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, keyring.cancellable(), error.out());
    if (error.error) {
        keyring.failed(error.error);
        return unavailable(keyring.reason());
    }
    if (!items) {
        if (keyring.defaultCollectionLocked().value_or(true))
            return unavailable(keyring.reason());
        keyring.answered();
        return notFound(QStringLiteral("it holds no such password"));
    }
    auto* item = static_cast<SecretItem*>(items->data);
    const bool locked = secret_item_get_locked(item);
    SecretValue* value = locked ? nullptr : secret_item_get_secret(item);
    g_list_free_full(items, g_object_unref);
    if (locked)
        return unavailable(QStringLiteral("it is locked"));
    keyring.answered();
    if (!value)
        return notFound(QStringLiteral("it holds the item but not its password"));

    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes, qsizetype(size)));
    secret_value_unref(value);
    // Not a password this program stored: nothing that could be sent to a server.
    if (decoder.hasError())
        return notFound(QStringLiteral("what it holds is damaged"));
    return {KeyringLookup::Outcome::Found, text, QString()};
}

bool RemoveFromKeyring(const QString& token)
{
    if (!IsKeyringToken(token))
        return false;
    Conversation keyring;
    if (!keyring.service())
        return false;
    const QByteArray tokenBytes = token.toLatin1();
    const Attributes attributes(tokenBytes);
    Error error;
    // False without an error: nothing matched, which is as good as removed,
    // unless the item hides in a locked collection.
    const bool removed = secret_service_clear_sync(keyring.service(), passwordSchema(), attributes.table,
                                                   keyring.cancellable(), error.out());
    if (error.error) {
        keyring.failed(error.error);
        return false;
    }
    if (!removed && keyring.defaultCollectionLocked().value_or(true))
        return false;
    keyring.answered();
    return true;
}

} // namespace tw
