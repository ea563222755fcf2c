// The database driver the backend's analytics are written against: a thin
// C++ layer over libmongoc and libbson 1.23 under the C++ driver's names
// (driver instance, connection string, client pool, database, collection,
// update-one with upsert, insert-many, documents from and to Extended JSON).
// Failures throw mongocxx::exception or bsoncxx::exception with the C
// driver's message.
#pragma once

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bsoncxx {

class exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned BSON document.
class document {
 public:
  document();
  explicit document(bson_t* adopted);  // takes ownership
  document(const document& other);
  document(document&& other) noexcept;
  document& operator=(document other) noexcept;
  ~document();
  const bson_t* view() const { return doc_; }
  bson_t* get() { return doc_; }

  // Appenders of the few value types the analytics write; each returns
  // *this. Texts end at their first NUL, as C strings do.
  document& append_utf8(const char* key, const std::string& text);
  document& append_int32(const char* key, int32_t value);
  document& append_bool(const char* key, bool value);
  document& append_document(const char* key, const document& value);

 private:
  bson_t* doc_;
};

enum class ExtendedJsonMode { relaxed, canonical };

// Parses MongoDB Extended JSON, relaxed or canonical; throws
// bsoncxx::exception with the parser's message.
document from_json(const std::string& json);
std::string to_json(const document& doc, ExtendedJsonMode mode = ExtendedJsonMode::relaxed);

}  // namespace bsoncxx

namespace mongocxx {

class exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The driver's process-wide state: made before any other use, kept until
// every pool is gone. The C driver's log lines are dropped.
class instance {
 public:
  instance();
  ~instance();
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;
};

class uri {
 public:
  // Throws mongocxx::exception when the connection string is refused.
  explicit uri(const std::string& text);
  ~uri();
  uri(const uri&) = delete;
  uri& operator=(const uri&) = delete;
  const mongoc_uri_t* get() const { return uri_; }

 private:
  mongoc_uri_t* uri_;
};

namespace options {
struct update {
  std::optional<bool> upsert_;
  update& upsert(bool value) {
    upsert_ = value;
    return *this;
  }
};
}  // namespace options

namespace result {
struct insert_many {
  int32_t inserted_count() const { return count; }
  int32_t count = 0;
};
struct update {
  int32_t matched_count = 0;
  int32_t modified_count = 0;
  bool upserted = false;
};
}  // namespace result

class collection {
 public:
  collection(mongoc_client_t* client, const std::string& database, const std::string& name);
  ~collection();
  collection(const collection&) = delete;
  collection& operator=(const collection&) = delete;
  collection(collection&& other) noexcept : coll_(other.coll_) { other.coll_ = nullptr; }

  std::optional<result::update> update_one(const bsoncxx::document& filter, const bsoncxx::document& update,
                                           const options::update& opts = {});
  // One ordered insert of all documents.
  std::optional<result::insert_many> insert_many(const std::vector<bsoncxx::document>& docs);

 private:
  mongoc_collection_t* coll_;
};

class database {
 public:
  database(mongoc_client_t* client, std::string name) : client_(client), name_(std::move(name)) {}
  collection operator[](const std::string& name) const { return collection(client_, name_, name); }

 private:
  mongoc_client_t* client_;
  std::string name_;
};

class client {
 public:
  explicit client(mongoc_client_t* c) : client_(c) {}
  database operator[](const std::string& name) const { return database(client_, name); }
  mongoc_client_t* get() const { return client_; }

 private:
  mongoc_client_t* client_;
};

// Thread-safe pool of clients; the pool options come from the connection
// string (maxPoolSize, waitQueueTimeoutMS).
class pool {
 public:
  explicit pool(const uri& u);
  ~pool();
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  struct returner {
    mongoc_client_pool_t* pool;
    void operator()(client* c) const;
  };
  using entry = std::unique_ptr<client, returner>;
  // Waits for a free client as the connection string allows; throws
  // mongocxx::exception when none came in time.
  entry acquire();

 private:
  mongoc_client_pool_t* pool_;
};

}  // namespace mongocxx
