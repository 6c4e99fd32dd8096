/*
 * Builds labels and sentences in one language, filling in the values that the caller passes. An
 * instance holds just a language code and a locale: text() fetches the wording for a key, number()
 * writes a count by the locale, and the methods with parameters put their values into the numbered
 * markers of the wording. A caller gets an instance from a widget through of(), or builds one from
 * a code, and then asks for texts in any order, since the methods are const and keep nothing
 * between calls. Results are plain strings returned by value, so text already set on a control
 * does not follow a later change of language.
 */
#pragma once

#include "core/fleet/update_plan.h"
#include "core/miner/miner_update_outcome.h"

#include <QLocale>
#include <QString>
#include <QStringList>

class QWidget;
// A forward declaration is enough because the type is only taken by reference here.
// UpdatePlan::Entry and MinerUpdateOutcome::Kind are nested in their classes and cannot be
// declared ahead like this, which is why those two headers are included.
struct RolloutHalt;

// Texts of the controls that the screens and the window have beyond the application's table of
// interface texts, in the same five languages and looked up the same way: by the language of the
// widget's locale, English for any other. Numbers are written as the language writes them.
class ScreenTexts final {
public:
    // Explicit, so that a bare string is never turned into a set of texts by an implicit
    // conversion.
    explicit ScreenTexts(QString languageCode);
    // The result keeps no link to the widget, only its own code and locale. An instance held
    // across a change of language goes on answering in the old one, so ask for a new one whenever
    // the texts are redrawn.
    static ScreenTexts of(const QWidget *widget);

    // Returns a reference into this object: copy the string if it must outlive the instance, above
    // all when the instance is a temporary.
    const QString &languageCode() const { return m_languageCode; }
    // Groups digits as the locale does, so with the usual English settings 12345 becomes "12,345".
    // Use it for text that is read, not for text that must be parsed again as a plain number.
    QString number(qint64 value) const { return m_locale.toString(value); }

    QString filterPlaceholder() const { return text(u"filterPlaceholder"); }
    QString filterName() const { return text(u"filterName"); }
    QString statusFilterName() const { return text(u"statusFilterName"); }
    QString statusAll() const { return text(u"statusAll"); }
    QString statusSelected() const { return text(u"statusSelected"); }
    QString statusFailed() const { return text(u"statusFailed"); }
    QString statusUpdated() const { return text(u"statusUpdated"); }
    QString statusUpdateAvailable() const { return text(u"statusUpdateAvailable"); }
    QString macAddress() const { return text(u"macAddress"); }
    // The fleet screen's two optional columns, the menu that shows or hides them, and how the labels
    // column writes site, rack and position (%1: the value).
    QString macColumn() const { return text(u"macColumn"); }
    QString labelsColumn() const { return text(u"labelsColumn"); }
    QString columnsMenu() const { return text(u"columnsMenu"); }
    // This one and the two after it hand back the wording with %1 still in it, so the caller has
    // to put the value in with arg(). They use other keys than labelSite(), labelRack() and
    // labelPosition(), and the two sets cannot be exchanged.
    QString siteLabel() const { return text(u"siteLabel"); }
    QString rackLabel() const { return text(u"rackLabel"); }
    QString positionLabel() const { return text(u"positionLabel"); }
    QString labelSelected() const { return text(u"labelSelected"); }
    QString labelSelectedHint() const { return text(u"labelSelectedHint"); }
    // The count goes through number() first and reaches arg() as finished text, so 1500 shows as
    // "1,500" in English rather than as bare digits.
    QString labelTitle(qint64 count) const { return text(u"labelTitle").arg(number(count)); }
    QString labelUnchanged() const { return text(u"labelUnchanged"); }
    QString labelSite() const { return text(u"labelSite"); }
    QString labelRack() const { return text(u"labelRack"); }
    QString labelPosition() const { return text(u"labelPosition"); }
    QString labelAddTags() const { return text(u"labelAddTags"); }
    QString labelRemoveTags() const { return text(u"labelRemoveTags"); }
    QString labelApply() const { return text(u"labelApply"); }
    QString forgetMissing() const { return text(u"forgetMissing"); }
    QString forgetMissingHint() const { return text(u"forgetMissingHint"); }
    QString statusNew() const { return text(u"statusNew"); }
    QString statusMissing() const { return text(u"statusMissing"); }
    QString statusMoved() const { return text(u"statusMoved"); }
    QString statusChanged() const { return text(u"statusChanged"); }
    // "3 new · 2 missing · 1 moved since 14:05": the counts that are not 0, and when the scan before ended.
    QString inventoryChanges(int added, int missing, int moved, int changed, const QString &since) const {
        // The order of the checks below is the order in which the reader sees the parts: new,
        // missing, moved, changed. A count of 0 or less adds nothing, so the separator never
        // stands beside an empty part.
        QStringList parts;
        if (added > 0)
            parts << text(u"changesNew").arg(number(added));
        if (missing > 0)
            parts << text(u"changesMissing").arg(number(missing));
        if (moved > 0)
            parts << text(u"changesMoved").arg(number(moved));
        if (changed > 0)
            parts << text(u"changesChanged").arg(number(changed));
        // With nothing to list, a wording of its own is used, whose one value is the time. Without
        // this case the sentence below would be built around an empty list.
        if (parts.isEmpty())
            return text(u"changesNone").arg(since);
        // The joined parts are the first value and the time is the second. For counts 3, 0, 1, 0
        // the list has two parts, so one separator stands between them; a single part gets none.
        return text(u"changesSince").arg(parts.join(QStringLiteral(" \u00b7 ")), since);
    }
    QString compactRows() const { return text(u"compactRows"); }
    QString exportCsv() const { return text(u"exportCsv"); }
    QString exportTitle() const { return text(u"exportTitle"); }
    QString exported(qint64 count) const { return text(u"exported").arg(number(count)); }
    QString exportFailed() const { return text(u"exportFailed"); }
    QString selectFailed() const { return text(u"selectFailed"); }
    QString selectFailedHint() const { return text(u"selectFailedHint"); }
    QString stopAfterRunning() const { return text(u"stopAfterRunning"); }
    QString stopAfterRunningHint() const { return text(u"stopAfterRunningHint"); }
    QString cancelNow() const { return text(u"cancelNow"); }
    QString fleetHeldElsewhere() const { return text(u"fleetHeldElsewhere"); }
    QString confirmUpdateTitle(qsizetype count) const { return text(u"confirmUpdateTitle").arg(count); }
    // Both strings go into one arg() call, which replaces the markers in a single pass. Chained
    // calls would search the inserted first version again, and a percent sign followed by a digit
    // in it would be taken for a marker.
    QString confirmFromTo(const QString &from, const QString &to) const { return text(u"confirmFromTo").arg(from, to); }
    QString confirmSkipped(qsizetype count) const { return text(u"confirmSkipped").arg(count); }
    QString confirmNoOffer(qsizetype count) const { return text(u"confirmNoOffer").arg(count); }
    // One wave of a staged rollout's plan, the first being the canary.
    QString confirmWave(int number, qsizetype count) const {
        // Waves are counted from 1, and wave 1 has a wording with the count as its only value. For
        // the others each arg() fills the lowest marker still left: confirmWave(2, 15) puts 2 at
        // %1 and then 15 at %2, so swapping the calls would swap the numbers.
        return number == 1 ? text(u"confirmCanaryWave").arg(count) : text(u"confirmWave").arg(number).arg(count);
    }
    QString confirmHidden(qsizetype count) const { return text(u"confirmHidden").arg(count); }
    QString includeHidden() const { return text(u"includeHidden"); }
    QString selectionHidden(qsizetype selected, qsizetype hidden) const {
        // The first arg() takes the lowest marker, so %1 is the number selected and %2 the number
        // hidden. A wording may place the two in either order in its sentence as long as it keeps
        // those numbers.
        return text(u"selectionHidden").arg(selected).arg(hidden);
    }
    QString confirmMode(const QString &mode) const { return text(u"confirmMode").arg(mode); }
    QString confirmDowngrade(qsizetype count) const { return text(u"confirmDowngrade").arg(count); }
    QString versionChoice() const { return text(u"versionChoice"); }
    QString canaryChoice() const { return text(u"canaryChoice"); }
    QString haltChoice() const { return text(u"haltChoice"); }
    QString notFlashedTitle() const { return text(u"notFlashedTitle"); }
    QString reasonHidden() const { return text(u"reasonHidden"); }
    QString versionFirstEntry() const { return text(u"versionFirstEntry"); }
    // The miners arrive as one finished string, so joining or shortening a list of them is up to
    // the caller.
    QString versionLacking(const QString &version, const QString &miners) const {
        return text(u"versionLacking").arg(version, miners);
    }
    QString reinstall() const { return text(u"reinstall"); }
    QString confirmUpdate() const { return text(u"confirmUpdate"); }
    QString unknownVersion() const { return text(u"unknownVersion"); }
    QString cancelNowHint() const { return text(u"cancelNowHint"); }
    QString scanProgress(quint64 checked, quint64 total, qint64 found) const;
    // Both numbers are formatted alike: 1200 of 15000 reads as "1,200" and "15,000" in English.
    // The value shown comes first and the total second.
    QString shown(qint64 shown, qint64 total) const { return text(u"shown").arg(number(shown), number(total)); }
    QString models() const { return text(u"models"); }
    QString firmware() const { return text(u"firmware"); }
    QString failures(qint64 count) const { return text(u"failures").arg(number(count)); }
    QString notReported() const { return text(u"notReported"); }
    QString more(qint64 count) const { return text(u"more").arg(number(count)); }
    QString sortBy(const QString &title) const { return text(u"sortBy").arg(title); }
    QString sortedAscending() const { return text(u"sortedAscending"); }
    QString sortedDescending() const { return text(u"sortedDescending"); }
    QString openMenu() const { return text(u"openMenu"); }
    QString navigationMenu() const { return text(u"navigationMenu"); }
    QString switchToDark() const { return text(u"switchToDark"); }
    QString switchToLight() const { return text(u"switchToLight"); }
    QString rowSelected() const { return text(u"rowSelected"); }
    QString rowNotSelected() const { return text(u"rowNotSelected"); }
    QString history() const { return text(u"history"); }
    QString historyMinerFilter() const { return text(u"historyMinerFilter"); }
    QString historyRolloutFilter() const { return text(u"historyRolloutFilter"); }
    QString historyOutcomeFilter() const { return text(u"historyOutcomeFilter"); }
    QString outcomeAll() const { return text(u"outcomeAll"); }
    QString outcome(MinerUpdateOutcome::Kind kind) const;
    QString historyEnded() const { return text(u"historyEnded"); }
    QString historyFrom() const { return text(u"historyFrom"); }
    QString historyTo() const { return text(u"historyTo"); }
    QString historyChannel() const { return text(u"historyChannel"); }
    QString historyOutcome() const { return text(u"historyOutcome"); }
    QString historyReason() const { return text(u"historyReason"); }
    QString historyShown(qint64 shown, qint64 total) const {
        return text(u"historyShown").arg(number(shown), number(total));
    }
    QString historyReload() const { return text(u"historyReload"); }
    QString historyUnavailable(const QString &reason) const { return text(u"historyUnavailable").arg(reason); }
    // While the history's first rows are being read.
    QString historyReading() const { return text(u"historyReading"); }
    QString historyNewerOwner() const { return text(u"historyNewerOwner"); }
    QString historyWaiting(qint64 count) const { return text(u"historyWaiting").arg(number(count)); }
    // The reason is free text and shares a single arg() call with the count, so percent signs
    // inside it are left as they are.
    QString historyNotRecorded(qint64 count, const QString &reason) const {
        return text(u"historyNotRecorded").arg(number(count), reason);
    }
    QString largeRangeTitle(quint64 count) const;
    QString largeRangeText(const QString &first, const QString &last, quint64 limit) const;
    QString saveLargeRange() const { return text(u"saveLargeRange"); }
    QString passwordList() const { return text(u"passwordList"); }
    QString passwordAdd() const { return text(u"passwordAdd"); }
    QString passwordChange() const { return text(u"passwordChange"); }
    QString passwordRename() const { return text(u"passwordRename"); }
    QString passwordRemove() const { return text(u"passwordRemove"); }
    QString passwordUp() const { return text(u"passwordUp"); }
    QString passwordDown() const { return text(u"passwordDown"); }
    QString passwordName() const { return text(u"passwordName"); }
    QString passwordValue() const { return text(u"passwordValue"); }
    QString passwordRemoveTitle(const QString &name) const { return text(u"passwordRemoveTitle").arg(name); }
    QString scanRanges() const { return text(u"scanRanges"); }
    QString scanRangesTotal(quint64 count) const {
        // number() takes a signed value, hence the cast. It keeps counts up to 9223372036854775807
        // unchanged; all 4294967296 IPv4 addresses together are far below that.
        return text(u"scanRangesTotal").arg(number(static_cast<qint64>(count)));
    }
    QString rolloutCanary() const { return text(u"rolloutCanary"); }
    QString rolloutHaltPercent() const { return text(u"rolloutHaltPercent"); }
    // The bounds as they are typed into the field, in ASCII digits without grouping, in every language.
    QString rolloutHealthWait(qint64 minimum, qint64 maximum) const {
        // QString::number() ignores the locale, so 3600 stays "3600" where number() would give
        // "3,600" in English.
        return text(u"rolloutHealthWait").arg(QString::number(minimum), QString::number(maximum));
    }
    QString passwordUnreadable(const QString &reason) const { return text(u"passwordUnreadable").arg(reason); }
    QString updateMode() const { return text(u"updateMode"); }
    QString allAtOnce() const { return text(u"allAtOnce"); }
    QString staged() const { return text(u"staged"); }
    // Writes the current wave just as it is passed, without adding 1. A caller with a zero-based
    // index must raise it first to agree with confirmWave(), where the first wave is 1.
    QString wave(int current, int count) const { return text(u"wave").arg(number(current), number(count)); }
    // Why a staged rollout halted, in words for the summary line.
    QString rolloutHalt(const RolloutHalt &halt) const;
    QString resumeRollout() const { return text(u"resumeRollout"); }
    QString retryFailed() const { return text(u"retryFailed"); }
    QString stopRollout() const { return text(u"stopRollout"); }
    QString rollbackOf(const QString &rollout, const QString &undone) const {
        return text(u"rollbackOf").arg(rollout, undone);
    }
    QString rollbackRollout() const { return text(u"rollbackRollout"); }
    QString rollbackTitle(qsizetype count, const QString &rollout) const {
        return text(u"rollbackTitle").arg(number(count), rollout);
    }
    // Filled in one pass as well: %1 is the miner, %2 the version it leaves and %3 the version it
    // gets. Names and versions are inserted unchanged, whatever characters they hold.
    QString rollbackLine(const QString &miner, const QString &from, const QString &to) const {
        return text(u"rollbackLine").arg(miner, from, to);
    }
    QString rollbackBlocked() const { return text(u"rollbackBlocked"); }
    QString rollbackNothing(const QString &rollout) const { return text(u"rollbackNothing").arg(rollout); }
    QString rollbackConfirm() const { return text(u"rollbackConfirm"); }
    // Why a miner of a plan is not flashed: an update's or a roll-back's.
    QString planReason(const UpdatePlan::Entry &entry) const;
    // The time left is passed as finished text, here and in the two methods below. The result does
    // not count down by itself, so the caller has to build it again as time passes.
    QString startsIn(const QString &left) const { return text(u"startsIn").arg(left); }
    QString nextWaveIn(const QString &left) const { return text(u"nextWaveIn").arg(left); }
    QString windowOpensIn(const QString &left) const { return text(u"windowOpensIn").arg(left); }
    QString scheduleStartAt() const { return text(u"scheduleStartAt"); }
    QString scheduleUntil() const { return text(u"scheduleUntil"); }
    QString scheduleWavePause() const { return text(u"scheduleWavePause"); }

    QString closeTitle() const { return text(u"closeTitle"); }
    QString closeUpdating() const { return text(u"closeUpdating"); }
    QString closeRolloutWaiting() const { return text(u"closeRolloutWaiting"); }
    QString closeRolloutTitle() const { return text(u"closeRolloutTitle"); }
    QString closeLeave() const { return text(u"closeLeave"); }
    QString interruptedRollout(const QString &id, int left, int total) const {
        // Three chained calls fill the markers from the lowest up: the id at %1, the number left
        // at %2 and the total at %3. Keep the calls in this order, because nothing but their
        // sequence ties a value to its marker.
        return text(u"interruptedRollout").arg(id).arg(left).arg(total);
    }
    QString rolloutInterruptedTitle() const { return text(u"rolloutInterruptedTitle"); }
    QString closeKeep() const { return text(u"closeKeep"); }
    QString closeAnyway() const { return text(u"closeAnyway"); }

private:
    // The key is looked up at run time, so the compiler does not notice a misspelled one. A new
    // method needs an entry under exactly the same key in the table that this function reads.
    QString text(const char16_t *key) const;

    QString m_languageCode;
    // Decides how number() writes digits, while the wording goes by the language code. The two
    // have to name the same language, or a sentence would mix one language's words with another's
    // number format. Members are initialised in the order they are declared, so this one may be
    // built from m_languageCode but not the other way round.
    QLocale m_locale;
};
