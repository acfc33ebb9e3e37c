// The link of an entity in one list of the world area tree.
#pragma once

// A list head is a link whose two references point to itself when the list is
// empty; an entity is in no list while its `prev` is null.
struct area_link_t {
    area_link_t *prev;
    area_link_t *next;
};
