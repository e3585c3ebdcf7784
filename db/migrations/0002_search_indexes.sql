-- Trigram indexes for the substring searches: the item search matches its
-- pattern ("%" + text + "%", case-insensitive) against items.name and
-- items.description, the combined stock search also against
-- storage_locations.address. A B-tree cannot serve a leading wildcard; a GIN
-- trigram index serves ILIKE for patterns of three or more characters.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE INDEX items_name_trgm_idx ON items USING gin (name gin_trgm_ops);
CREATE INDEX items_description_trgm_idx ON items USING gin (description gin_trgm_ops);
CREATE INDEX storage_locations_address_trgm_idx
    ON storage_locations USING gin (address gin_trgm_ops);
