// The C++ face of libmongoc and libbson the analytics use.
#include "mongocxx.h"

namespace bsoncxx {

// Wraps libbson documents and libmongoc handles in C++ owners and turns the C libraries' failures
// into exceptions. An instance sets up the driver, a uri is parsed and handed to a pool, and the
// pool lends out clients whose collections run the writes. Filters, updates and inserted rows
// travel as documents, and replies come back as documents from which a few counters are read. Each
// wrapper destroys its handle when it dies, so clients must be back before their pool goes, and
// pools gone before the instance.
document::document() : doc_(bson_new()) {}
document::document(bson_t* adopted) : doc_(adopted) {}
document::document(const document& other) : doc_(bson_copy(other.doc_)) {}
// The source is left holding null, which only the destructor and assignment cope with; appending
// to a moved-from document or copying it is not allowed.
document::document(document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
// Taking the argument by value serves both copy and move assignment. After the swap the parameter
// owns the old BSON and frees it on return, so assigning a document to itself also works.
document& document::operator=(document other) noexcept {
  std::swap(doc_, other.doc_);
  return *this;
}
document::~document() {
  if (doc_) bson_destroy(doc_);
}

document& document::append_utf8(const char* key, const std::string& text) {
  BSON_APPEND_UTF8(doc_, key, text.c_str());
  return *this;
}
document& document::append_int32(const char* key, int32_t value) {
  BSON_APPEND_INT32(doc_, key, value);
  return *this;
}
document& document::append_bool(const char* key, bool value) {
  BSON_APPEND_BOOL(doc_, key, value);
  return *this;
}
document& document::append_document(const char* key, const document& value) {
  // The value's bytes are copied into this document, so the argument may be changed or destroyed
  // afterwards.
  BSON_APPEND_DOCUMENT(doc_, key, value.view());
  return *this;
}

document from_json(const std::string& json) {
  bson_error_t error;
  bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                   static_cast<ssize_t>(json.size()), &error);
  if (!doc) throw exception(error.message);
  // The returned document takes over the parser's allocation; nothing here frees it separately.
  return document(doc);
}

std::string to_json(const document& doc, ExtendedJsonMode mode) {
  size_t length = 0;
  char* text = mode == ExtendedJsonMode::canonical ? bson_as_canonical_extended_json(doc.view(), &length)
                                                   : bson_as_relaxed_extended_json(doc.view(), &length);
  if (!text) throw exception("document cannot be written as Extended JSON");
  // The text belongs to libbson, so it is copied by its reported length and then released with
  // bson_free rather than free or delete.
  std::string out(text, length);
  bson_free(text);
  return out;
}

}  // namespace bsoncxx

namespace mongocxx {

namespace {
void drop_log_line(mongoc_log_level_t, const char*, const char*, void*) {}
}  // namespace

// The C driver's log lines can quote parts of a connection string; with no
// logger given they go nowhere.
instance::instance() {
  // Installed before mongoc_init so that lines logged during start-up are dropped too.
  mongoc_log_set_handler(drop_log_line, nullptr);
  mongoc_init();
}
instance::~instance() { mongoc_cleanup(); }

uri::uri(const std::string& text) {
  bson_error_t error;
  uri_ = mongoc_uri_new_with_error(text.c_str(), &error);
  // A throwing constructor never runs its destructor, so mongoc_uri_destroy is not reached with a
  // null handle from here.
  if (!uri_) throw exception(error.message);
}
uri::~uri() { mongoc_uri_destroy(uri_); }

// The handle works through the client it was made from, so the client must stay borrowed for as
// long as this collection is used.
collection::collection(mongoc_client_t* client, const std::string& database, const std::string& name)
    : coll_(mongoc_client_get_collection(client, database.c_str(), name.c_str())) {}
collection::~collection() {
  if (coll_) mongoc_collection_destroy(coll_);
}

namespace {
// Reads one counter from a server reply, stored as either a 32-bit or a 64-bit integer. A missing
// or non-integer field counts as 0.
int32_t reply_int(const bson_t* reply, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, reply, key) && BSON_ITER_HOLDS_INT(&it) ? static_cast<int32_t>(bson_iter_as_int64(&it))
                                                                          : 0;
}
}  // namespace

std::optional<result::update> collection::update_one(const bsoncxx::document& filter,
                                                     const bsoncxx::document& update, const options::update& opts) {
  bsoncxx::document o;
  // An upsert that was never set is left out of the options altogether, leaving the choice to the
  // driver's default.
  if (opts.upsert_) o.append_bool("upsert", *opts.upsert_);
  bson_t reply;
  bson_error_t error;
  const bool ok = mongoc_collection_update_one(coll_, filter.view(), update.view(), o.view(), &reply, &error);
  result::update r;
  if (ok) {
    r.matched_count = reply_int(&reply, "matchedCount");
    r.modified_count = reply_int(&reply, "modifiedCount");
    r.upserted = reply_int(&reply, "upsertedCount") > 0;
  }
  // The driver initialises the reply on failure as well, so it is destroyed before the throw;
  // throwing first would leak it.
  bson_destroy(&reply);
  if (!ok) throw exception(error.message);
  return r;
}

std::optional<result::insert_many> collection::insert_many(const std::vector<bsoncxx::document>& docs) {
  // Held as plain pointers: bson_t's alignment attribute does not survive a
  // template argument.
  std::vector<const void*> views;
  views.reserve(docs.size());
  // Only pointers are gathered, so docs must stay alive and unchanged until the insert returns.
  for (const auto& d : docs) views.push_back(d.view());
  bson_t reply;
  bson_error_t error;
  const bool ok = mongoc_collection_insert_many(coll_, reinterpret_cast<const bson_t**>(views.data()), views.size(), nullptr, &reply, &error);
  result::insert_many r;
  if (ok) r.count = reply_int(&reply, "insertedCount");
  bson_destroy(&reply);
  if (!ok) throw exception(error.message);
  return r;
}

pool::pool(const uri& u) {
  bson_error_t error;
  pool_ = mongoc_client_pool_new_with_error(u.get(), &error);
  if (!pool_) throw exception(error.message);
  // Applies to every client the pool hands out, so it is set here, before the first one can be
  // popped.
  mongoc_client_pool_set_error_api(pool_, MONGOC_ERROR_API_VERSION_2);
}
pool::~pool() { mongoc_client_pool_destroy(pool_); }

void pool::returner::operator()(client* c) const {
  // The client object does not own its C handle: the handle goes back to the pool first, while c
  // can still be read, and then only the wrapper is deleted.
  mongoc_client_pool_push(pool, c->get());
  delete c;
}

pool::entry pool::acquire() {
  mongoc_client_t* c = mongoc_client_pool_pop(pool_);
  if (!c) throw exception("failed to acquire client, possibly due to parameter 'waitQueueTimeoutMS' limits.");
  // The deleter carries the raw pool pointer, so dropping the entry returns the client by itself,
  // and the pool has to outlive the entry.
  return entry(new client(c), returner{pool_});
}

}  // namespace mongocxx
