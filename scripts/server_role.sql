-- server_role.sql: the role and the database for tables on a PostgreSQL
-- server, with only the rights the engine needs. Run it once as the
-- server's superuser, naming the role and the database:
--
--   runuser -u postgres -- psql -v role=tabengine -v database=tabengine -f server_role.sql
--
-- then give the role its password with `\password tabengine` in psql.
--
-- The role may log in, connect to its database and make schemas in it
-- (the engine makes schema tabengine and one schema per table, which the
-- role then owns and may drop); nothing else: no superuser, no roles or
-- databases of its own, no rights it inherits from other roles, no
-- replication, no way past row security, no temporary tables and nothing
-- in schema public. The database is in UTF-8, which the engine needs
-- (it keeps each byte of its texts as one character there).
\set ON_ERROR_STOP on

CREATE ROLE :"role" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT NOREPLICATION NOBYPASSRLS;
CREATE DATABASE :"database" ENCODING 'UTF8' LOCALE 'C' TEMPLATE template0;
REVOKE ALL ON DATABASE :"database" FROM PUBLIC;
GRANT CONNECT, CREATE ON DATABASE :"database" TO :"role";
\connect :"database"
REVOKE ALL ON SCHEMA public FROM PUBLIC;
