-- Texts of any length. A B-tree refuses a key over about 2,700 bytes, so no
-- B-tree may hold a whole client-written text: a longer item or location
-- name, or e-mail address, would make its INSERT or UPDATE fail.
--
-- Names: the lists are ordered by name within an organization. The index
-- holds the first 512 characters of the name (at most 2,048 bytes in UTF-8)
-- and the statements order by that prefix, then by the whole name, which in
-- this code-point collation is exactly the order by name: two names that
-- differ in their first 512 characters are ordered by those, and the others
-- by the rest, which the whole name decides. The index serves the
-- organization filter and the first key; equal prefixes are sorted at read
-- time, which only long names ever have.
DROP INDEX items_org_name_idx;
CREATE INDEX items_org_name_prefix_idx ON items (organization_id, left(name, 512));

DROP INDEX storage_locations_org_name_idx;
CREATE INDEX storage_locations_org_name_prefix_idx
    ON storage_locations (organization_id, left(name, 512));

-- E-mail addresses: unique for any length through the SHA-256 digest of the
-- address's bytes. Equal digests mean equal addresses (no collision of
-- SHA-256 is known), so the rule is exactly the old unique constraint on
-- the text. The look-up finds the row through the digest and compares the
-- whole address as well.
CREATE EXTENSION IF NOT EXISTS pgcrypto;

ALTER TABLE users DROP CONSTRAINT users_email_key;
CREATE UNIQUE INDEX users_email_digest_key ON users (digest(email, 'sha256'));
