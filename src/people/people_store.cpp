#include "people/people_store.h"

#include "people/contact_names.h"

namespace tessaly {

Status ensure_people_store(Connection& conn) {
  // lower(email) is the very expression merging compares, so the index
  // answers it; its entries for one e-mail are in rowid order.
  if (auto r = conn.exec("create index if not exists contacts_email_lower on contacts(lower(email));\n"
                         "create index if not exists contact_mentions_document on contact_mentions(document_id);");
      !r)
    return r;
  return ensure_contact_name_keys(conn);
}

}  // namespace tessaly
