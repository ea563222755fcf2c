// Analytics records: the database driver and its client pool, the
// question-and-answer upserts, the batch insert of Extended JSON documents
// and the one last-error text they share. Nothing here raises: every
// failure ends in the last-error text.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "backend_settings.h"
#include "mongocxx.h"
#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

constexpr const char* kPoolOptions = "&minPoolSize=10&maxPoolSize=100&waitQueueTimeoutMS=2000";
constexpr const char* kInvalidArguments = "Invalid arguments";

// Made on first use and never destroyed before the process ends; the
// pool goes before the driver instance.
struct AnalyticsHolder {
  std::unique_ptr<mongocxx::instance> driver;
  std::unique_ptr<mongocxx::pool> pool;
  std::string qa_database, qa_collection, upload_database, upload_collection;
  ~AnalyticsHolder() {
    pool.reset();
    driver.reset();
  }
};
AnalyticsHolder& holder() {
  static AnalyticsHolder h;
  return h;
}

std::mutex g_error_lock;
std::string g_last_error;

void set_last_error(std::string text) {
  std::lock_guard<std::mutex> lock(g_error_lock);
  g_last_error = std::move(text);
}

// The common frame of the register functions after the argument checks.
void upsert_qa(const bsoncxx::document& filter, const bsoncxx::document& fields) {
  set_last_error({});
  try {
    AnalyticsHolder& h = holder();
    auto client = h.pool->acquire();
    auto coll = (*client)[h.qa_database][h.qa_collection];
    bsoncxx::document stamp;
    stamp.append_bool("timestamp", true);
    bsoncxx::document update;
    update.append_document("$set", fields).append_document("$currentDate", stamp);
    coll.update_one(filter, update, mongocxx::options::update{}.upsert(true));
  } catch (const std::exception& e) {
    set_last_error(e.what());
  }
}

}  // namespace

void Analytics_create_driver() {
  if (!holder().driver) holder().driver = std::make_unique<mongocxx::instance>();
}
bool Analytics_driver_exists() { return holder().driver != nullptr; }

void Analytics_create_pool(const DeploymentSettings& settings) {
#ifdef BRIM_BACKEND_TEST_BUILD
  // Lets the tests see a set-up that fails after the driver exists.
  const char* v = std::getenv("BRIM_BACKEND_TEST_FAIL_POOL");
  if (v && v[0] != '\0') throw std::runtime_error("the connection string is refused");
#endif
  // The driver's own message may quote parts of the connection string, which
  // holds secrets: the refusal gets a text of its own.
  std::unique_ptr<mongocxx::pool> pool;
  try {
    mongocxx::uri uri(settings.analytics_uri + kPoolOptions);
    pool = std::make_unique<mongocxx::pool>(uri);
  } catch (const mongocxx::exception&) {
    throw std::runtime_error("The connection string in BRIM_ANALYTICS_URI is refused");
  }
  AnalyticsHolder& h = holder();
  h.pool = std::move(pool);
  h.qa_database = settings.qa_database;
  h.qa_collection = settings.qa_collection;
  h.upload_database = settings.upload_database;
  h.upload_collection = settings.upload_collection;
}

int Analytics_upload(const std::vector<std::string>& json_objects) {
  if (!Backend_setup_complete()) return 0;
  set_last_error({});
  if (json_objects.empty()) return 0;
  std::vector<bsoncxx::document> docs;
  docs.reserve(json_objects.size());
  try {
    for (const std::string& text : json_objects) docs.push_back(bsoncxx::from_json(text));
  } catch (const std::exception& e) {
    set_last_error(e.what());
    return 0;
  }
  try {
    AnalyticsHolder& h = holder();
    auto client = h.pool->acquire();
    auto coll = (*client)[h.upload_database][h.upload_collection];
    const auto result = coll.insert_many(docs);
    return result ? result->inserted_count() : 0;
  } catch (const std::exception& e) {
    set_last_error(e.what());
    return 0;
  }
}

bool Analytics_was_error() {
  if (!Backend_setup_complete()) return false;
  std::lock_guard<std::mutex> lock(g_error_lock);
  return !g_last_error.empty();
}

std::string Analytics_get_last_error_msg() {
  if (!Backend_setup_complete()) return {};
  std::lock_guard<std::mutex> lock(g_error_lock);
  return g_last_error;
}

void Analytics_register_qa(const std::string& email, const std::string& q, const std::string& a,
                           const std::string& type) {
  if (!Backend_setup_complete()) return;
  if (q.empty() || a.empty() || type.empty()) return set_last_error(kInvalidArguments);
  bsoncxx::document filter, fields;
  filter.append_utf8("email", email).append_utf8("q", q);
  fields.append_utf8("email", email).append_utf8("q", q).append_utf8("a", a).append_utf8("license_type", type);
  fields.append_int32("rating", -1);
  upsert_qa(filter, fields);
}

void Analytics_register_qa_rate(const std::string& email, const std::string& q, const std::string& a, int rating) {
  if (!Backend_setup_complete()) return;
  if (q.empty() || a.empty() || rating < 0) return set_last_error(kInvalidArguments);
  bsoncxx::document filter, fields;
  filter.append_utf8("email", email).append_utf8("q", q).append_utf8("a", a);
  fields.append_int32("rating", rating);
  upsert_qa(filter, fields);
}

void Analytics_register_qa_with_rating(const std::string& email, const std::string& q, const std::string& a,
                                       const std::string& type, int rating) {
  if (!Backend_setup_complete()) return;
  if (q.empty() || a.empty() || type.empty() || rating < 0) return set_last_error(kInvalidArguments);
  bsoncxx::document filter, fields;
  filter.append_utf8("email", email).append_utf8("q", q);
  fields.append_utf8("email", email).append_utf8("q", q).append_utf8("a", a).append_utf8("license_type", type);
  fields.append_int32("rating", rating);
  upsert_qa(filter, fields);
}

}  // namespace pyzw_backend
