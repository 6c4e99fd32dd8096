/*
 * Turns the entries of the preference store into typed settings and back, and keeps the miner
 * passwords with their values in the credential storage. Getters go to the store on each call and
 * answer a default when the entry is absent or has the wrong form, so they need no preparation.
 * Setters write and sync at once; the text() and setText() pair routes a table entry to the
 * matching typed getter or setter. The additional passwords are split: a JSON list of names and
 * ids lies in the preference store, each value in the credential storage under a key made from its
 * id. The operations that change both stores await the credential storage first and then read the
 * list again before rewriting it.
 */
#include "core/settings/settings.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/miner/miner_scan_range_by_intervals.h"
#include "core/miner/scan_range_parser.h"
#include "core/miner/wave_plan.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings_validator.h"
#include "core/settings/settings_writer.h"
#include "core/settings/stored_password_memory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

// Each call makes a new object over the same process-wide store, so two instances see each other's
// changes. The failure is thrown inside a coroutine and therefore reaches the caller when the task
// is awaited.
QCoro::Task<std::unique_ptr<Settings>> Settings::getInstance() {
    QSettings &store = PreferenceStore::instance();
    // Only a store that cannot be accessed stops here; one with a malformed file still opens, and
    // its unreadable entries fall to the defaults.
    if (store.status() == QSettings::AccessError)
        throw Failure::plain(QStringLiteral("The preference store cannot be opened: ") + store.fileName());
    co_return std::make_unique<Settings>(store);
}

// The store is held by reference and must outlive this object.
Settings::Settings(QSettings &store)
    : m_store(store), m_defaultFirst(SettingsDefaults::ScanIntervalFirst),
      m_defaultLast(SettingsDefaults::ScanIntervalLast) {}

// Gives the stored address, or the fallback when the text is not a strict IPv4 address.
QHostAddress Settings::readAddress(const QString &key, const QHostAddress &fallback) const {
    const QVariant value = m_store.value(key);
    // An absent key gives an invalid QVariant, whose type is not QString either, so this covers
    // "never set" as well as "wrong type".
    if (value.typeId() != QMetaType::QString)
        return fallback;
    // Four decimal groups without leading zeros, as the settings screen stores them. A lenient
    // reading would scan another network: "010.0.0.1" is 8.0.0.1 in octal, "10.1" is 10.0.0.1.
    return SettingsValidator::toAddress(value.toString()).value_or(fallback);
}

// Accepts a number stored as an integer or as decimal text; an absent key, a boolean or a
// floating-point value gives none. No range is applied here: each caller checks its own bounds.
std::optional<qint64> Settings::readInteger(const QString &key) const {
    const QVariant value = m_store.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        // Text-based stores give integers back as their decimal text; anything else is not one.
        bool ok = false;
        // The whole text has to be a number: "30" gives 30, while "30s", "1.5" and an empty text
        // leave ok false.
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QHostAddress Settings::scanIntervalFirst() const {
    return readAddress(SettingsKeys::ScanIntervalFirst, m_defaultFirst);
}

QHostAddress Settings::scanIntervalLast() const {
    return readAddress(SettingsKeys::ScanIntervalLast, m_defaultLast);
}

// The additional ranges that still parse, in stored order. Entries are judged one by one, so a bad
// one is left out without losing its neighbours.
QStringList Settings::scanRanges() const {
    const QVariant value = m_store.value(SettingsKeys::ScanRanges);
    QStringList ranges;
    if (value.typeId() != QMetaType::QString)
        return ranges;
    for (const QString &entry : ScanRangeParser::split(value.toString())) {
        // The check answers with an objection, so an empty answer means the entry is good.
        // scanRange() relies on this filter when it parses the entries without checking them
        // again.
        if (!ScanRangeParser::check(entry))
            ranges << entry;
    }
    return ranges;
}

// Combines the first interval with the additional ranges. Without additional ranges, or when a
// bound is not IPv4 and has no 32-bit form, the first interval is used alone.
std::shared_ptr<const MinerScanRange> Settings::scanRange() const {
    const QHostAddress first = scanIntervalFirst();
    const QHostAddress last = scanIntervalLast();
    const QStringList more = scanRanges();
    if (more.isEmpty() || first.protocol() != QAbstractSocket::IPv4Protocol ||
        last.protocol() != QAbstractSocket::IPv4Protocol)
        return MinerScanRange::fromInterval(first, last);
    // A first range whose bounds are reversed yields its first address alone, as it always has.
    std::vector<MinerScanRangeByIntervals::Interval> intervals{
        {first.toIPv4Address(), std::max(first.toIPv4Address(), last.toIPv4Address())}};
    for (const QString &entry : more)
        intervals.push_back(ScanRangeParser::parse(entry));
    return std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
}

// Looks in three places in order: the credential storage, a plain entry in the preference store,
// then the default. A storage failure is thrown only when the plain entry is missing too and a
// password is known to have been saved.
QCoro::Task<QString> Settings::minerPassword() const {
    std::optional<QString> stored;
    // The failure is held back rather than passed on at once, because the preference store may
    // still have the answer.
    std::optional<Failure> unreachable;
    try {
        stored = co_await CredentialStore::instance().read(SettingsKeys::MinerPassword);
    } catch (const Failure &failure) {
        unreachable = failure;
    }
    // An empty secret counts as found: only the absence of an entry leads on to the next place.
    if (stored)
        co_return *stored;
    // setMinerPassword() removes this plain entry once the credential storage has taken a
    // password.
    const QVariant legacy = m_store.value(SettingsKeys::MinerPassword);
    if (legacy.typeId() == QMetaType::QString)
        co_return legacy.toString();
    // A password was saved and cannot be read now: the default would only be refused by every
    // miner as a wrong password, hiding the real cause.
    if (unreachable && m_store.value(SettingsKeys::MinerPasswordSaved).toBool())
        throw Failure::plain(unreachable->text(), Failure::Kind::CredentialStore);
    // Reached when the storage answered that it has no entry, or when it is unreachable but no
    // password was ever marked as saved.
    co_return SettingsDefaults::MinerPassword;
}

// The channel is free text, so any stored string is returned as it stands, even an empty one.
QString Settings::softwareChannel() const {
    const QVariant value = m_store.value(SettingsKeys::SoftwareChannel);
    return value.typeId() == QMetaType::QString ? value.toString() : SettingsDefaults::SoftwareChannel;
}

// The two ends are treated differently: a negative or unreadable value gives the default, while
// one that is too long is cut to the maximum. Zero is a valid value and passes through.
std::chrono::seconds Settings::selfRefreshInterval() const {
    const auto seconds = readInteger(SettingsKeys::SelfRefreshInterval);
    if (!seconds || *seconds < 0)
        return SettingsDefaults::SelfRefreshInterval;
    return std::chrono::seconds(std::min<qint64>(*seconds, SettingsLimits::MaxSelfRefreshSeconds));
}

// The bounds come from the preference table, the same ones the form's checks use. A value outside
// them gives the default and is not moved to the nearest bound.
int Settings::maxParallelUpdates() const {
    const auto limit = readInteger(SettingsKeys::MaxParallelUpdates);
    // A limit below 1 would make every bulk update wait for ever.
    if (!limit || *limit < Preferences::MaxParallelUpdates.check.minimum ||
        *limit > Preferences::MaxParallelUpdates.check.maximum)
        return SettingsDefaults::MaxParallelUpdates;
    // The table's maximum is the largest int, so the narrowing loses nothing.
    return static_cast<int>(*limit);
}

// A stored text counts as true unless it is empty, "0" or "false", which is how QVariant converts
// strings. Other types and an absent key give the default.
bool Settings::fleetCompactRows() const {
    const QVariant value = m_store.value(SettingsKeys::FleetCompactRows);
    // Text-based stores give a boolean back as "true" or "false".
    if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::QString)
        return value.toBool();
    return SettingsDefaults::FleetCompactRows;
}

// The text must equal one of the options as a whole: "mac,labels" is accepted, "labels,mac" gives
// the default.
QString Settings::fleetColumns() const {
    const QString value = m_store.value(SettingsKeys::FleetColumns).toString();
    return Preferences::FleetColumns.check.options.contains(value) ? value : SettingsDefaults::FleetColumns;
}

// Uses the same check as the settings form, which refuses blank text, so an absent entry ends at
// the default too.
QString Settings::rolloutCanary() const {
    const QVariant value = m_store.value(SettingsKeys::RolloutCanary);
    if (!SettingsValidator::check(SettingsFields::RolloutCanary, value.toString()))
        return value.toString().trimmed();
    return QString::number(SettingsDefaults::RolloutCanary);
}

// Both ends are valid, 0 and 100; 101 gives the default rather than 100.
int Settings::rolloutHaltPercent() const {
    const auto percent = readInteger(SettingsKeys::RolloutHaltPercent);
    if (!percent || *percent < 0 || *percent > 100)
        return SettingsDefaults::RolloutHaltPercent;
    return static_cast<int>(*percent);
}

// With the table's bounds of 10 and 3600 seconds, a stored 10 is kept while 9 or 3601 gives the
// default.
std::chrono::seconds Settings::rolloutHealthWait() const {
    const auto seconds = readInteger(SettingsKeys::RolloutHealthWait);
    const PreferenceCheck &bounds = Preferences::RolloutHealthWait.check;
    // A wait the settings would refuse now (an older version took 1 s) would halt every rollout.
    if (!seconds || *seconds < bounds.minimum || *seconds > bounds.maximum)
        return SettingsDefaults::RolloutHealthWait;
    return std::chrono::seconds(*seconds);
}

// Any non-empty text is returned without comparing it to the table's languages, so a caller must
// be ready for a code it does not know.
QString Settings::language() const {
    const QVariant value = m_store.value(SettingsKeys::Language);
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return value.toString();
    return SettingsDefaults::Language;
}

// The effective value as text, defaults included, not the raw entry. Preferences are told apart by
// address, so the argument must be the table's own object; a copy with the same key matches
// nothing. A new preference needs a branch here and one in setText().
std::optional<QString> Settings::text(const Preference &preference) const {
    if (&preference == &Preferences::ScanIntervalFirst)
        return scanIntervalFirst().toString();
    if (&preference == &Preferences::ScanIntervalLast)
        return scanIntervalLast().toString();
    if (&preference == &Preferences::ScanRanges)
        return scanRanges().join(QStringLiteral(", "));
    if (&preference == &Preferences::SoftwareChannel)
        return softwareChannel();
    if (&preference == &Preferences::SelfRefreshInterval)
        return QString::number(selfRefreshInterval().count());
    if (&preference == &Preferences::MaxParallelUpdates)
        return QString::number(maxParallelUpdates());
    if (&preference == &Preferences::RolloutCanary)
        return rolloutCanary();
    if (&preference == &Preferences::RolloutHaltPercent)
        return QString::number(rolloutHaltPercent());
    if (&preference == &Preferences::RolloutHealthWait)
        return QString::number(rolloutHealthWait().count());
    if (&preference == &Preferences::Language)
        return language();
    if (&preference == &Preferences::FleetCompactRows)
        return fleetCompactRows() ? QStringLiteral("true") : QStringLiteral("false");
    if (&preference == &Preferences::FleetColumns)
        return fleetColumns();
    // The miner password and the two bookkeeping entries end here, so this path never hands out a
    // password.
    return std::nullopt;
}

// Expects text that has already passed the preference's check: the conversions below are
// dereferenced without a test, and a number is taken to lie within its bounds. The result is false
// when the store refused the value; a credential storage failure arrives as an exception.
QCoro::Task<bool> Settings::setText(const Preference &preference, QString text) {
    if (&preference == &Preferences::ScanIntervalFirst)
        co_return co_await setScanIntervalFirst(*SettingsValidator::toAddress(text));
    if (&preference == &Preferences::ScanIntervalLast)
        co_return co_await setScanIntervalLast(*SettingsValidator::toAddress(text));
    if (&preference == &Preferences::ScanRanges)
        co_return co_await setScanRanges(ScanRangeParser::split(text));
    if (&preference == &Preferences::MinerPassword)
        co_return co_await setMinerPassword(text);
    if (&preference == &Preferences::SoftwareChannel)
        co_return co_await setSoftwareChannel(text);
    if (&preference == &Preferences::SelfRefreshInterval)
        co_return co_await setSelfRefreshInterval(std::chrono::seconds(*SettingsValidator::toWholeNumber(text)));
    if (&preference == &Preferences::MaxParallelUpdates)
        co_return co_await setMaxParallelUpdates(*SettingsValidator::toWholeNumber(text));
    if (&preference == &Preferences::RolloutCanary)
        co_return co_await setRolloutCanary(text);
    if (&preference == &Preferences::RolloutHaltPercent)
        co_return co_await setRolloutHaltPercent(*SettingsValidator::toWholeNumber(text));
    if (&preference == &Preferences::RolloutHealthWait)
        co_return co_await setRolloutHealthWait(std::chrono::seconds(*SettingsValidator::toWholeNumber(text)));
    if (&preference == &Preferences::Language)
        co_return co_await setLanguage(text);
    // Anything but the exact text "true" stores false, which is enough because the check admits
    // only "true" and "false".
    if (&preference == &Preferences::FleetCompactRows)
        co_return co_await setFleetCompactRows(text == QLatin1String("true"));
    if (&preference == &Preferences::FleetColumns)
        co_return co_await setFleetColumns(text);
    // The bookkeeping entries have no branch above, since only the program's own operations may
    // change them.
    throw Failure::plain(preference.key + QStringLiteral(" is kept by the program and cannot be set"));
}

// Stores one value and tells whether the store accepted it. setValue() alone may only change
// memory; sync() forces the write, and only then can the status show a failure. QSettings reports
// the first error it met, so an earlier one also gives false.
bool Settings::write(const QString &key, const QVariant &value) {
    m_store.setValue(key, value);
    m_store.sync();
    return m_store.status() == QSettings::NoError;
}

QCoro::Task<bool> Settings::setScanIntervalFirst(QHostAddress address) {
    co_return write(SettingsKeys::ScanIntervalFirst, address.toString());
}

QCoro::Task<bool> Settings::setScanIntervalLast(QHostAddress address) {
    co_return write(SettingsKeys::ScanIntervalLast, address.toString());
}

// An empty list removes the key instead of storing an empty text, and scanRanges() reads the
// absent key as no ranges.
QCoro::Task<bool> Settings::setScanRanges(QStringList ranges) {
    if (!ranges.isEmpty())
        co_return write(SettingsKeys::ScanRanges, ranges.join(QStringLiteral(", ")));
    m_store.remove(SettingsKeys::ScanRanges);
    m_store.sync();
    co_return m_store.status() == QSettings::NoError;
}

// The order matters: if the credential storage refuses, the exception leaves the plain entry and
// the saved mark as they were. Afterwards the plain entry has to go, or minerPassword() would
// answer with that outdated text whenever the storage is unreachable. The mark lets it tell that
// case from "nothing saved".
QCoro::Task<bool> Settings::setMinerPassword(QString password) {
    co_await CredentialStore::instance().write(SettingsKeys::MinerPassword, password);
    m_store.remove(SettingsKeys::MinerPassword);
    m_store.setValue(SettingsKeys::MinerPasswordSaved, true);
    m_store.sync();
    co_return true;
}

QCoro::Task<bool> Settings::setSoftwareChannel(QString channel) {
    co_return write(SettingsKeys::SoftwareChannel, channel);
}

// Fractions of a second are cut off: 1,500,000 microseconds are stored as 1, and anything below
// one second as 0.
QCoro::Task<bool> Settings::setSelfRefreshInterval(std::chrono::microseconds interval) {
    co_return write(SettingsKeys::SelfRefreshInterval,
                    static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(interval).count()));
}

QCoro::Task<bool> Settings::setMaxParallelUpdates(int limit) {
    co_return write(SettingsKeys::MaxParallelUpdates, limit);
}

QCoro::Task<bool> Settings::setFleetCompactRows(bool compact) {
    co_return write(SettingsKeys::FleetCompactRows, compact);
}

QCoro::Task<bool> Settings::setFleetColumns(QString columns) {
    co_return write(SettingsKeys::FleetColumns, columns);
}

QCoro::Task<bool> Settings::setRolloutCanary(QString canary) {
    // One spelling ("5%", not " 5 % "), the one the command line's --canary prints.
    const auto parsed = WavePlan::Canary::parse(canary);
    // Text that does not parse is stored trimmed rather than refused; rolloutCanary() checks the
    // entry again when reading it.
    co_return write(SettingsKeys::RolloutCanary, parsed ? parsed->toString() : canary.trimmed());
}

QCoro::Task<bool> Settings::setLanguage(QString languageCode) {
    co_return write(SettingsKeys::Language, languageCode);
}

QCoro::Task<bool> Settings::setRolloutHaltPercent(int percent) {
    co_return write(SettingsKeys::RolloutHaltPercent, percent);
}

QCoro::Task<bool> Settings::setRolloutHealthWait(std::chrono::seconds wait) {
    co_return write(SettingsKeys::RolloutHealthWait, static_cast<qint64>(wait.count()));
}

// An entry with id 2 has its value under the first password's key followed by "_2". The key
// depends on the id and not on the name, so a rename leaves the value where it is.
QString Settings::credentialKey(int id) {
    return SettingsKeys::MinerPassword + QLatin1Char('_') + QString::number(id);
}

// Rebuilds the list from its JSON text, in stored order and without the default password.
QList<Settings::StoredPassword> Settings::storedPasswords() const {
    // A list edited outside the program into something else is read as far as it is sound: the
    // default password is never part of it and always works.
    QList<StoredPassword> passwords;
    const QVariant value = m_store.value(SettingsKeys::MinerPasswordList);
    if (value.typeId() != QMetaType::QString)
        return passwords;
    // Text that is not JSON, or whose top level is not an array, gives an empty array and so an
    // empty list.
    const QJsonArray entries = QJsonDocument::fromJson(value.toString().toUtf8()).array();
    for (const auto &entry : entries) {
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        // An entry that is not an object, or whose id is missing or not a whole number, ends up
        // with id 0 and is dropped below.
        const int id = entry.toObject().value(QStringLiteral("id")).toInt();
        // Names must be unique regardless of case and ids must be unique too, since two entries
        // with one id would share one value. The earlier entry wins: after "Farm" with id 2, both
        // "farm" with id 3 and "Barn" with id 2 are dropped.
        const bool taken = name.compare(MinerPasswords::DefaultName, Qt::CaseInsensitive) == 0 ||
                           std::any_of(passwords.cbegin(), passwords.cend(), [&](const StoredPassword &earlier) {
                               return earlier.id == id || earlier.name.compare(name, Qt::CaseInsensitive) == 0;
                           });
        if (!name.isEmpty() && id > 0 && !taken)
            passwords.append({name, id});
    }
    return passwords;
}

// Replaces the whole list, so callers pass every entry that is to stay. A refused write becomes an
// exception here, which keeps the callers from logging a success.
void Settings::writeStoredPasswords(const QList<StoredPassword> &passwords) {
    QJsonArray entries;
    for (const StoredPassword &password : passwords)
        entries.append(QJsonObject{{QStringLiteral("name"), password.name}, {QStringLiteral("id"), password.id}});
    if (!write(SettingsKeys::MinerPasswordList,
               QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact))))
        throw Failure::plain(SettingsWriter::Refused);
}

// Matches the exact spelling, unlike the uniqueness checks, and gives -1 for an unknown name. The
// position counts from the first additional password, without the default, and holds only until
// the list changes.
qsizetype Settings::storedIndexOf(const QString &name) const {
    const QList<StoredPassword> passwords = storedPasswords();
    for (qsizetype i = 0; i < passwords.size(); ++i) {
        if (passwords[i].name == name)
            return i;
    }
    return -1;
}

// The default password's name comes first, which also makes it a taken name for
// checkMinerPasswordName().
QStringList Settings::minerPasswordNames() const {
    QStringList names{MinerPasswords::DefaultName};
    for (const StoredPassword &password : storedPasswords())
        names << password.name;
    return names;
}

// Collects the values of all listed passwords, the default first. An entry without a value is
// logged and left out so the others remain usable, whereas a storage that cannot be reached ends
// the whole call with its failure.
QCoro::Task<MinerPasswords> Settings::minerPasswords() const {
    // Awaited in statements of their own: GCC 12 mishandles a co_await inside an initialiser list.
    QString first = co_await minerPassword();
    QList<MinerPassword> passwords;
    passwords.append({MinerPasswords::DefaultName, std::move(first)});
    // The loop runs over a list read once before it starts, so a change made during one of the
    // awaits does not disturb it.
    for (const StoredPassword &stored : storedPasswords()) {
        const std::optional<QString> value = co_await CredentialStore::instance().read(credentialKey(stored.id));
        if (value)
            passwords.append({stored.name, *value});
        else
            EventLog::instance().error(PasswordMissingMessage.arg(stored.name));
    }
    co_return MinerPasswords(std::move(passwords), std::make_shared<StoredPasswordMemory>(m_store));
}

// Gives the objection to a new name, or none when it is acceptable. Surrounding blanks are
// ignored, so callers have to store the trimmed name themselves.
std::optional<QString> Settings::checkMinerPasswordName(const QString &name, const QString &renamed) const {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return SettingsMessages::Required;
    if (trimmed.size() > MaxPasswordNameLength ||
        std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return PasswordNameFormMessage;
    for (const QString &taken : minerPasswordNames()) {
        // The entry being renamed does not clash with itself, so "farm" may become "Farm", while a
        // second "FARM" is refused.
        if (taken != renamed && taken.compare(trimmed, Qt::CaseInsensitive) == 0)
            return PasswordNameTakenMessage.arg(trimmed);
    }
    return std::nullopt;
}

namespace {
// Turns the form's objection to a password value into a failure, so that adding and changing apply
// the same rule before anything is stored.
void requirePasswordValue(const QString &value) {
    if (const auto message = SettingsValidator::check(SettingsFields::Password, value))
        throw Failure::plain(*message);
}
} // namespace

// Name and value are both checked before either store is touched.
QCoro::Task<> Settings::addMinerPassword(QString name, QString value) {
    name = name.trimmed();
    if (const auto message = checkMinerPasswordName(name))
        throw Failure::plain(*message);
    requirePasswordValue(value);
    // The new id is one above the highest in the list: ids 2 and 5 give 6, and an empty list gives
    // 2. Gaps are not filled.
    int id = 1;
    for (const StoredPassword &password : storedPasswords())
        id = std::max(id, password.id);
    ++id;
    // The value first: a list entry whose value could not be stored would name nothing.
    co_await CredentialStore::instance().write(credentialKey(id), value);
    // Read again after the await, because the list may have changed while the value was being
    // written; appending to an older copy would undo that change.
    QList<StoredPassword> passwords = storedPasswords();
    passwords.append({name, id});
    writeStoredPasswords(passwords);
    EventLog::instance().info(PasswordAddedMessage.arg(name));
}

// Only the value is replaced, under the same key; the name, id and place in the list stay. The
// default password takes its own path, which also maintains the saved mark.
QCoro::Task<> Settings::changeMinerPassword(QString name, QString value) {
    requirePasswordValue(value);
    if (name == MinerPasswords::DefaultName) {
        co_await setMinerPassword(std::move(value));
    } else {
        const qsizetype index = storedIndexOf(name);
        if (index < 0)
            throw Failure::plain(PasswordUnknownMessage.arg(name));
        // The list is read a second time here, but nothing is awaited since the index was found,
        // so both readings agree.
        co_await CredentialStore::instance().write(credentialKey(storedPasswords().at(index).id), value);
    }
    EventLog::instance().info(PasswordChangedMessage.arg(name));
}

// Changes only the name in the list and in the password memory; the credential storage is not
// needed, as the value is filed under the id.
QCoro::Task<> Settings::renameMinerPassword(QString from, QString to) {
    to = to.trimmed();
    if (from == MinerPasswords::DefaultName)
        throw Failure::plain(PasswordDefaultFixedMessage);
    QList<StoredPassword> passwords = storedPasswords();
    const qsizetype index = storedIndexOf(from);
    if (index < 0)
        throw Failure::plain(PasswordUnknownMessage.arg(from));
    // Nothing to do for an unchanged name, so nothing is written or logged. An unknown name has
    // already failed by now.
    if (to == from)
        co_return;
    if (const auto message = checkMinerPasswordName(to, from))
        throw Failure::plain(*message);
    passwords[index].name = to;
    writeStoredPasswords(passwords);
    // The password memory is addressed by name, so it has to follow the rename.
    StoredPasswordMemory(m_store).rename(from, to);
    EventLog::instance().info(PasswordRenamedMessage.arg(from, to));
}

// Removing a value that is not there is no failure, so an entry whose value has gone missing can
// still be taken off the list.
QCoro::Task<> Settings::removeMinerPassword(QString name) {
    if (name == MinerPasswords::DefaultName)
        throw Failure::plain(PasswordDefaultFixedMessage);
    const qsizetype index = storedIndexOf(name);
    if (index < 0)
        throw Failure::plain(PasswordUnknownMessage.arg(name));
    // The id is taken before the await because, unlike the index, it still identifies the entry if
    // the list changes meanwhile.
    const int id = storedPasswords().at(index).id;
    // The value first: a value left behind without its entry could never be removed from here.
    co_await CredentialStore::instance().remove(credentialKey(id));
    QList<StoredPassword> kept;
    // A fresh reading filtered by id, so entries added or moved during the await are kept.
    for (const StoredPassword &password : storedPasswords()) {
        if (password.id != id)
            kept.append(password);
    }
    writeStoredPasswords(kept);
    StoredPasswordMemory(m_store).forget(name);
    EventLog::instance().info(PasswordRemovedMessage.arg(name));
}

// Moves a password one place up or down and tells whether it moved. The default is fixed in first
// place and cannot be moved.
bool Settings::moveMinerPassword(const QString &name, int offset) {
    if (name == MinerPasswords::DefaultName)
        throw Failure::plain(PasswordDefaultFixedMessage);
    QList<StoredPassword> passwords = storedPasswords();
    const qsizetype index = storedIndexOf(name);
    if (index < 0)
        throw Failure::plain(PasswordUnknownMessage.arg(name));
    // Only the sign of the offset counts: -5 moves up by one place, just as -1 does.
    const qsizetype target = index + (offset < 0 ? -1 : 1);
    // At either end the list stays as it is and nothing is written: with three entries, moving
    // index 2 down gives target 3, which is outside.
    if (offset == 0 || target < 0 || target >= passwords.size())
        return false;
    passwords.move(index, target);
    writeStoredPasswords(passwords);
    // Places as the list shows them, the default being the first.
    EventLog::instance().info(PasswordMovedMessage.arg(name).arg(target + 2));
    return true;
}
