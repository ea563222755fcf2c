// Duplicate cards: a card laid out in UV space exactly like its
// representative takes over the representative's finished cut, carried
// onto its own triangles, UV vertices and edges by hash lookups, instead of
// being cut again. Anything that does not match makes the transfer give up.
#pragma once

#include <cstdint>

#include "opacity/cards/cards.h"
#include "opacity/source/source.h"

namespace brim {

// Fills `to` (card `card`'s result) from the representative's result.
// false, with `to` empty, when the layouts do not match one to one; the
// caller then cuts the card in full. Throws std::bad_alloc.
bool OpacityCut_reuse_card(const Source* source, const OpacityCutCardResult* from, uint32_t card,
                           OpacityCutCardResult* to);

}  // namespace brim
