#pragma once
// Libraries for the people benchmarks: the documents benchmarks' keyed
// library with the people module's schema additions, filled with contacts and
// their mentions of documents.
#include "documents_bench_library.h"
#include "people/people_store.h"

namespace tessaly::bench {

struct PeopleBenchLibrary : BenchLibrary {
  PeopleBenchLibrary() { ensure(); }
  void ensure() {
    store->with_conn([&](Connection& c) { check(ensure_people_store(c).has_value(), "people store"); });
  }
};

// Two-word names and, for every other contact, an e-mail; each contact is
// mentioned by `mentions_each` of the `documents` documents. The names' keys
// are made by the start-up step, as for an existing library.
struct ContactFixture {
  std::vector<std::string> names;
  std::vector<std::string> emails;  // empty for contacts without one
  std::vector<std::string> documents;
};

inline ContactFixture fill_contacts(PeopleBenchLibrary& lib, int contacts, int documents, int mentions_each) {
  ContactFixture f;
  const auto words = vocabulary(4000, 88172645u);
  std::uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  lib.store->with_conn([&](Connection& c) {
    check(c.exec("begin").has_value());
    auto doc = c.prepare(
        "insert into documents (id, title, file_name, size_bytes, sha256, stored_path, status, added_at) "
        "values (?1, ?2, ?3, 1, ?1, ?1, 'filed', ?4)");
    for (int d = 0; d < documents; ++d) {
      f.documents.push_back(new_uuid());
      doc->reset();
      doc->bind(1, f.documents.back()).bind(2, fmt::format("Letter {}", d)).bind(3, fmt::format("letter{}.pdf", d));
      doc->bind(4, fmt::format("2024-{:02}-{:02}T10:{:02}:00Z", 1 + d % 12, 1 + d % 28, d % 60));
      check(doc->run().has_value(), "document");
    }
    auto contact = c.prepare(
        "insert into contacts (id, name, kind, role, category, phone, email) "
        "values (?1, ?2, 'person', ?3, 'work', ?4, ?5)");
    auto mention =
        c.prepare("insert or ignore into contact_mentions (contact_id, document_id, pages) values (?1, ?2, '[1,2]')");
    for (int k = 0; k < contacts; ++k) {
      std::string id = new_uuid();
      std::string name = words[next() % words.size()] + " " + words[next() % words.size()];
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      std::string email = k % 2 ? fmt::format("person{}@example.org", k) : "";
      contact->reset();
      contact->bind(1, id).bind(2, name).bind(3, k % 3 ? std::optional<std::string>("advisor") : std::nullopt);
      contact->bind(4, k % 5 ? std::optional<std::string>() : std::optional<std::string>("+44 20 7946 0000"));
      contact->bind(5, email.empty() ? std::optional<std::string>() : std::optional<std::string>(email));
      check(contact->run().has_value(), "contact");
      for (int m = 0; m < mentions_each; ++m) {
        mention->reset();
        mention->bind(1, id).bind(2, f.documents[next() % f.documents.size()]);
        check(mention->run().has_value(), "mention");
      }
      f.names.push_back(std::move(name));
      f.emails.push_back(std::move(email));
    }
    check(c.exec("commit").has_value());
  });
  lib.ensure();
  return f;
}

}  // namespace tessaly::bench
