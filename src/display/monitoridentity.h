#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The one rule by which monitors are told apart and a stored identity finds
// its monitor, on every platform. Works on any monitor record with
// `identity`, `formerIdentity` and `connectors` (the display layer's
// `MonitorInfo`, X11's per-CRTC monitors).

namespace monitoridentity {

template <class Monitor>
std::string connectorOf(const Monitor &monitor)
{
    return monitor.connectors.empty() ? std::string() : monitor.connectors.front();
}

// "base@connector" split at its last '@'; false when there is no base.
inline bool splitQualified(std::string_view identity, std::string_view &base, std::string_view &connector)
{
    const std::size_t at = identity.rfind('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    base = identity.substr(0, at);
    connector = identity.substr(at + 1);
    return true;
}

}  // namespace monitoridentity

// Identities unique within one enumeration: every monitor of a group that
// shares one (twins of a model whose units all carry the same serial) adds
// its connector, whatever else is attached. A group left over (two records
// on one connector, which no platform gives) adds the position as a last
// resort, so two monitors never share a slot.
template <class Monitor>
void makeIdentitiesUnique(std::vector<Monitor> &monitors)
{
    for (int round = 0; round < 2; ++round) {
        std::map<std::string, int> count;
        for (const Monitor &monitor : monitors)
            ++count[monitor.identity];
        bool collided = false;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            Monitor &monitor = monitors[i];
            if (count[monitor.identity] < 2)
                continue;
            collided = true;
            const std::string suffix = round == 0 ? monitoridentity::connectorOf(monitor) : std::to_string(i);
            monitor.identity.append(1, round == 0 ? '@' : '#').append(suffix);
        }
        if (!collided)
            return;
    }
}

// Where the monitor a stored `identity` names is among `monitors` (whose
// identities are unique), or -1:
// - the monitor with that identity;
// - "base@connector" kept for one of twins, now that the other is gone: the
//   monitor that is `base` on that connector;
// - "base" kept while it was alone, now that a twin is attached: the first
//   of the twins (both are the same model; the earlier one is where it was);
// - an identity an earlier version gave it (`formerIdentity`), when only one
//   monitor had it.
template <class Monitor>
int findMonitor(const std::vector<Monitor> &monitors, const std::string &identity)
{
    if (identity.empty())
        return -1;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].identity == identity)
            return static_cast<int>(i);
    std::string_view base, connector;
    if (monitoridentity::splitQualified(identity, base, connector)) {
        for (std::size_t i = 0; i < monitors.size(); ++i)
            for (const std::string &own : monitors[i].connectors)
                if (monitors[i].identity == base && own == connector)
                    return static_cast<int>(i);
    } else {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            std::string_view twinBase, twinConnector;
            if (monitoridentity::splitQualified(monitors[i].identity, twinBase, twinConnector) &&
                twinBase == identity && twinConnector == monitoridentity::connectorOf(monitors[i]))
                return static_cast<int>(i);
        }
    }
    int former = -1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].formerIdentity != identity)
            continue;
        if (former >= 0)
            return -1;
        former = static_cast<int>(i);
    }
    return former;
}
