/*
 * Turns what a pass did to a monitor into a state, words that state for the user and decides when
 * it is to be announced. A MonitorResult becomes a MonitorState in stateFromResult();
 * MonitorStateBook::record() compares that with the entry kept under the monitor's identity and
 * hands back what to keep and whether to say it. describeState() makes the text, sending details
 * through outsideLine(). record() has to be given successes as well as failures, since a success
 * is what makes the next loss worth announcing.
 */
#include "lock/monitorstates.h"

#include "display/desktopcolour.h"
#include "display/displaybackend.h"

namespace {

std::string withDetail(const std::string &text, const std::string &detail)
{
    return detail.empty() ? text : text + " (" + outsideLine(detail) + ')';
}

// The length of the UTF-8 sequence that starts with `lead`; a stray
// continuation byte or an invalid lead counts as one.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    // C0 and C1 could only start an overlong form, so two-byte leads begin at C2; continuation
    // bytes, 80 to BF, drop through to 1.
    if (lead >= 0xC2)
        return 2;
    return 1;
}

}  // namespace

std::string outsideLine(const std::string &text)
{
    std::string line;
    line.reserve(text.size());
    int characters = 0;
    std::size_t cutAt = 0;  // where the line ends if it is too long
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t length = std::min(sequenceLength(lead), text.size() - i);
        // A broken sequence ends before the first byte that does not continue it: E2 80 41 is
        // taken as two bytes, then 41 as a character of its own. The length never falls below 1,
        // so the outer loop moves on.
        for (std::size_t k = 1; k < length; ++k)
            if ((byte(i + k) & 0xC0) != 0x80)
                length = k;
        const bool c0 = lead < 0x20 || lead == 0x7F;
        // The length is tested before the second byte is read: a C2 that ends the text has length
        // 1, and nothing lies behind it.
        const bool c1 = lead == 0xC2 && length == 2 && byte(i + 1) < 0xA0;
        const bool separator = length == 3 && lead == 0xE2 && byte(i + 1) == 0x80 &&
                               (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9);
        // One place is kept for the ellipsis, so the cut falls after the limit less one
        // characters. A text of exactly the limit passes here too but stays whole, as only a
        // longer one is resized.
        if (characters == kOutsideTextLimit - 1)
            cutAt = line.size();
        if (c0 || c1 || separator)
            line.push_back(' ');
        else
            line.append(text, i, length);
        ++characters;
        i += length;
    }
    if (characters > kOutsideTextLimit) {
        line.resize(cutAt);
        line.append("\xE2\x80\xA6");
    }
    return line;
}

std::string describeState(const MonitorState &state)
{
    // No default label, so a compiler that checks enum switches can point out a condition added
    // without its words.
    switch (state.condition) {
    case MonitorCondition::NoChoice:
        return "no profile chosen";
    case MonitorCondition::NotApplied:
        return "not applied yet";
    case MonitorCondition::Held:
        return withDetail("held", state.detail);
    case MonitorCondition::Applied:
        return withDetail("applied (not locked)", state.detail);
    case MonitorCondition::SystemProfile:
        return withDetail("reset to the system's profile", state.detail);
    case MonitorCondition::Refused:
        return withDetail("refused by the driver", state.detail);
    case MonitorCondition::Withheld:
        // Asked for again only by Apply or when monitors come or go.
        return state.detail.empty() ? std::string(MonitorContext::kWithheldReason) : outsideLine(state.detail);
    case MonitorCondition::NotAssigned:
        return withDetail("not assigned by the desktop", state.detail);
    case MonitorCondition::Unusable:
        return withDetail("profile unusable", state.detail);
    case MonitorCondition::Absent:
        return "monitor absent";
    case MonitorCondition::Paused:
        return withDetail("paused", state.detail);
    case MonitorCondition::OtherNightLight:
        return withDetail(kOtherNightLightText, state.detail);
    }
    return {};
}

// `locked` only tells Held from Applied after a success; the other outcomes give the same state
// either way.
MonitorState stateFromResult(const MonitorResult &result, bool locked)
{
    switch (result.outcome) {
    case MonitorOutcome::Written:
    case MonitorOutcome::Unchanged:
    case MonitorOutcome::Read:
        // Of the notes a success may carry, only a replaced profile is news
        // for the user.
        return {locked ? MonitorCondition::Held : MonitorCondition::Applied,
                result.reason == DesktopColour::kReplacedNote ? result.reason : std::string()};
    case MonitorOutcome::FileUnreadable:
    case MonitorOutcome::NoUsableTable:
    case MonitorOutcome::FileNotWritten:
        return {MonitorCondition::Unusable, result.reason};
    case MonitorOutcome::Withheld:
        // The plain words are the state's own; a hint beside them is kept.
        return {MonitorCondition::Withheld,
                result.reason == MonitorContext::kWithheldReason ? std::string() : result.reason};
    case MonitorOutcome::DesktopRefused:
        return {MonitorCondition::NotAssigned, result.reason};
    case MonitorOutcome::HeldBack:
        return {MonitorCondition::Paused, result.reason};
    case MonitorOutcome::NoContext:
    case MonitorOutcome::DeviceRefused:
    case MonitorOutcome::ReadRefused:
        break;
    }
    return {MonitorCondition::Refused, result.reason};
}

bool isFailure(MonitorCondition condition)
{
    return condition == MonitorCondition::Refused || condition == MonitorCondition::Withheld ||
           condition == MonitorCondition::NotAssigned ||
           condition == MonitorCondition::Unusable;
}

MonitorStateBook::Recorded MonitorStateBook::record(const std::string &identity, const MonitorState &state)
{
    // A monitor not seen before gets an entry that starts as NotApplied without detail, so
    // recording just that first is no change.
    Entry &entry = entries_[identity];
    Recorded recorded;
    recorded.state = state;
    // Another program's profile that the lock undid is said once: if it
    // keeps coming back, the lock keeps winning without a word more.
    if (state.detail == DesktopColour::kReplacedNote && entry.replacementAnnounced)
        recorded.state.detail.clear();
    // Compared after the note was dropped. A replaced profile reported three times running on a
    // held monitor gives Held with the note, then plain Held, then plain Held again: changed is
    // true, true, false.
    recorded.changed = entry.state != recorded.state;
    changed_ = changed_ || recorded.changed;
    entry.state = recorded.state;
    if (state.condition == MonitorCondition::Held || state.condition == MonitorCondition::Applied) {
        entry.heldSinceAnnounced = true;
        if (recorded.state.detail == DesktopColour::kReplacedNote) {
            entry.replacementAnnounced = true;
            recorded.announce = true;
        }
        return recorded;
    }
    // Said once when it starts, not at every pass while it runs.
    if (state.condition == MonitorCondition::OtherNightLight) {
        recorded.announce = recorded.changed;
        return recorded;
    }
    // Held, Refused, Withheld, Held, Refused announces the first and the last failure only. A
    // monitor that fails before it was ever held or applied is recorded in silence, and a pause in
    // between leaves the flag as it was.
    if (!isFailure(state.condition) || !entry.heldSinceAnnounced)
        return recorded;
    entry.heldSinceAnnounced = false;
    recorded.announce = true;
    return recorded;
}

MonitorState MonitorStateBook::state(const std::string &identity) const
{
    // Looked up without adding an entry; an identity never recorded reads as NotApplied.
    const auto found = entries_.find(identity);
    return found == entries_.end() ? MonitorState{} : found->second.state;
}
