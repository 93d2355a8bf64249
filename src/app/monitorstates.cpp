/*
 * Turns what a pass did to a monitor into a condition with an optional detail, and puts that
 * condition into words. A MonitorResult becomes a MonitorState in stateFromResult;
 * MonitorStateBook::record compares it with the one stored for that identity, notes any difference
 * and uses isFailure to decide whether a loss is due for announcement.
 */
#include "app/monitorstates.h"

#include "app/outsidetext.h"

namespace {

QString withDetail(const QString &text, const QString &detail)
{
    // A reason or a program's name: from outside, kept to one short line.
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + outsideText(detail) + QLatin1Char(')');
}

}  // namespace

QString describeState(const MonitorState &state)
{
    switch (state.condition) {
    case MonitorCondition::NoChoice:
        return QStringLiteral("no profile chosen");
    case MonitorCondition::NotApplied:
        return QStringLiteral("not applied yet");
    case MonitorCondition::Held:
        return QStringLiteral("held");
    case MonitorCondition::Applied:
        return QStringLiteral("applied (not locked)");
    case MonitorCondition::SystemProfile:
        return withDetail(QStringLiteral("reset to the system's profile"), state.detail);
    case MonitorCondition::Refused:
        return withDetail(QStringLiteral("refused by the driver"), state.detail);
    case MonitorCondition::Withheld:
        // Asked for again only by Apply or when monitors come or go.
        return QStringLiteral("taken by another program or not supported");
    case MonitorCondition::Unusable:
        return withDetail(QStringLiteral("profile unusable"), state.detail);
    case MonitorCondition::Absent:
        return QStringLiteral("monitor absent");
    case MonitorCondition::Paused:
        return withDetail(QStringLiteral("paused"), state.detail);
    }
    // With no default label above, a compiler can warn when a new condition lacks its text.
    return {};
}

MonitorState stateFromResult(const MonitorResult &result, bool locked)
{
    const QString reason = QString::fromStdString(result.reason);
    switch (result.outcome) {
    case MonitorOutcome::Written:
    case MonitorOutcome::Unchanged:
    case MonitorOutcome::Read:
        // The reason is dropped here, so a Written pass followed by Unchanged ones gives equal
        // states and record sees no change.
        return {locked ? MonitorCondition::Held : MonitorCondition::Applied, {}};
    case MonitorOutcome::FileUnreadable:
    case MonitorOutcome::NoUsableTable:
    case MonitorOutcome::FileNotWritten:
        return {MonitorCondition::Unusable, reason};
    case MonitorOutcome::Withheld:
        return {MonitorCondition::Withheld, {}};
    case MonitorOutcome::NoContext:
    case MonitorOutcome::DeviceRefused:
    case MonitorOutcome::ReadRefused:
        break;
    }
    return {MonitorCondition::Refused, reason};
}

bool isFailure(MonitorCondition condition)
{
    return condition == MonitorCondition::Refused || condition == MonitorCondition::Withheld ||
           condition == MonitorCondition::Unusable;
}

bool MonitorStateBook::record(const QString &identity, const MonitorState &state)
{
    // An identity not seen before starts as NotApplied with no detail, and not yet held.
    Entry &entry = entries_[identity];
    if (entry.state.condition != state.condition || entry.state.detail != state.detail)
        changed_ = true;
    entry.state = state;
    if (state.condition == MonitorCondition::Held || state.condition == MonitorCondition::Applied) {
        entry.heldSinceAnnounced = true;
        return false;
    }
    // Absent or Paused leaves the flag alone, so Held, Paused, Refused still announces. Held,
    // Refused, Refused, Held, Withheld returns false, true, false, false, true.
    if (!isFailure(state.condition) || !entry.heldSinceAnnounced)
        return false;
    entry.heldSinceAnnounced = false;
    return true;
}

MonitorState MonitorStateBook::state(const QString &identity) const
{
    const auto found = entries_.constFind(identity);
    // An unknown identity reads as NotApplied, and the lookup adds no entry.
    return found == entries_.constEnd() ? MonitorState{} : found->state;
}
