-- The five tables of the service: organizations, their users, storage
-- locations, the item catalogue and the placements of items at locations.
-- Identifiers are chosen by the service; the database never generates them.

CREATE TABLE organizations (
    id         uuid        PRIMARY KEY,
    name       text        NOT NULL,
    type       text        NOT NULL,
    settings   jsonb,
    created_at timestamptz NOT NULL
);

CREATE TABLE users (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    email           text        NOT NULL UNIQUE,
    password_hash   text        NOT NULL,
    role            text        NOT NULL,
    created_at      timestamptz NOT NULL
);

-- parent_id is deliberately not a reference: the service never checks the
-- parent of a location, and deleting a parent leaves its children in place.
-- coordinates is text because the empty text marks "no coordinates".
CREATE TABLE storage_locations (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    parent_id       uuid,
    name            text        NOT NULL,
    address         text        NOT NULL,
    type            text        NOT NULL,
    coordinates     text,
    created_at      timestamptz NOT NULL
);

CREATE TABLE items (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    name            text        NOT NULL,
    description     text        NOT NULL,
    category        text        NOT NULL,
    created_at      timestamptz NOT NULL
);

CREATE TABLE item_placements (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    item_id         uuid        NOT NULL REFERENCES items (id) ON DELETE CASCADE,
    location_id     uuid        NOT NULL REFERENCES storage_locations (id) ON DELETE CASCADE,
    quantity        bigint      NOT NULL CHECK (quantity > 0),
    created_at      timestamptz NOT NULL
);

-- Look-ups of the stores: lists ordered by name, children of a location,
-- placements of an item or a location newest first. Users are found by
-- e-mail through the unique constraint above.
CREATE INDEX storage_locations_org_name_idx ON storage_locations (organization_id, name);
CREATE INDEX storage_locations_org_parent_idx ON storage_locations (organization_id, parent_id);
CREATE INDEX items_org_name_idx ON items (organization_id, name);
CREATE INDEX item_placements_org_item_created_idx
    ON item_placements (organization_id, item_id, created_at DESC);
CREATE INDEX item_placements_org_location_created_idx
    ON item_placements (organization_id, location_id, created_at DESC);
