#pragma once

// How networks share a bounded number of places, whatever the places are: connections, or
// listeners of the public mounts. Pure.

#include <cstddef>

namespace solvane::http {

/// Max-min fairness, counted in what each network holds: when every place is taken, a newcomer
/// whose network holds `own` may take a place of a network that holds `other` only when that holds
/// at least two more, so that the newcomer's network, with it, still holds no more than that one.
/// A network within its share never loses a place to another network's newcomer; it may give one
/// to its own.
constexpr bool gives_way_to(std::size_t other, std::size_t own) { return other >= own + 2; }

}  // namespace solvane::http
