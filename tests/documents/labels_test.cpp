/*
 * Exercises the label calls on a library of two imported documents. Automatic passes replace
 * labels of the kinds they name, and user labels are set and removed by hand. Removing an
 * automatic label dismisses it. A document-scoped pass records which read documents have been
 * checked, and a failing pass is rolled back whole. The fixture renders every stored label as a
 * short string, so each check compares the whole label set at once.
 */
#include <gtest/gtest.h>

#include "core/json_encode.h"
#include "documents/labels.h"
#include "documents/pages.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    a = lib.import("a.txt", "a").id;
    b = lib.import("b.txt", "b").id;
  }
  // "doc:kind:source[:dismissed][:note]" for every label, in list order.
  std::vector<std::string> labels() {
    auto list = list_labels(lib.store());
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> out;
    for (const auto& l : *list) {
      // Any document other than a prints as b, and related_id is not rendered, so the item {a,
      // duplicate, copy, b} shows as a:duplicate:auto:copy.
      std::string s = (l.document_id == a ? "a" : "b") + (":" + l.kind) + ":" + l.source;
      if (l.dismissed) s += ":dismissed";
      if (l.note) s += ":" + *l.note;
      out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  Library lib;
  std::string a, b;
};

using V = std::vector<std::string>;

TEST_F(Labels, UserLabelsAndDismissedAutomaticOnesSurvivePasses) {
  ASSERT_TRUE(replace_auto_labels(lib.store(), {"expired", "duplicate"},
                                  {{a, "expired", std::nullopt, std::nullopt},
                                   {a, "duplicate", "copy", b},
                                   {b, "review", std::nullopt, std::nullopt}},  // kind not in the pass
                                  std::nullopt));
  // b's review item is dropped because a pass writes only the kinds it names.
  EXPECT_EQ(labels(), (V{"a:duplicate:auto:copy", "a:expired:auto"}));

  ASSERT_TRUE(remove_label(lib.store(), a, "expired"));  // automatic: dismissed, kept
  ASSERT_TRUE(set_label(lib.store(), b, "expired", std::string("mine")));
  ASSERT_TRUE(replace_auto_labels(lib.store(), {"expired", "duplicate"},
                                  {{a, "expired", "again", std::nullopt}, {b, "expired", std::nullopt, std::nullopt}},
                                  std::nullopt));
  // The dismissed automatic label keeps its state and takes no note from the new pass, and b's
  // user label keeps the pass from adding an automatic expired label for b.
  EXPECT_EQ(labels(), (V{"a:expired:auto:dismissed", "b:expired:user:mine"}));

  // set_label takes over any label of its kind; without a note the note goes.
  ASSERT_TRUE(set_label(lib.store(), a, "expired", std::nullopt));
  // Removing a user label deletes it rather than dismissing it.
  ASSERT_TRUE(remove_label(lib.store(), b, "expired"));
  EXPECT_EQ(labels(), (V{"a:expired:user"}));

  EXPECT_EQ(set_label(lib.store(), a, "Expired", std::nullopt).error(), "Unknown label: Expired");
  EXPECT_EQ(set_label(lib.store(), "nope", "review", std::nullopt).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(
      json_text(encode_json(Label{a, "review", std::nullopt, std::nullopt, "auto", true})),
      R"({"documentId":")" + a + R"(","kind":"review","note":null,"relatedId":null,"source":"auto","dismissed":true})");
}

TEST_F(Labels, PassForOneDocumentAndChecks) {
  ASSERT_TRUE(save_reading_pages(lib.store(), a, {"text"}, "t"));
  ASSERT_TRUE(save_reading_pages(lib.store(), b, {"text"}, "t"));
  auto c = lib.import("c.txt", "c").id;  // still new: never listed
  V unchecked = *unchecked_for_labels(lib.store());
  std::sort(unchecked.begin(), unchecked.end());
  V both{a, b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(unchecked, both);

  ASSERT_TRUE(replace_auto_labels(lib.store(), {"review"}, {{b, "review", std::nullopt, std::nullopt}}, std::nullopt));
  ASSERT_TRUE(replace_auto_labels(lib.store(), {"review", "review"},
                                  {{a, "review", "first", std::nullopt},
                                   {a, "review", "second", std::nullopt},
                                   {b, "review", "other document", std::nullopt}},
                                  a));
  // Scoped to a, the pass ignores b's item, so b's label from the unscoped pass stays; of two
  // items for the same document and kind, the first wins.
  EXPECT_EQ(labels(), (V{"a:review:auto:first", "b:review:auto"}));
  // Only the document-scoped pass marked a as checked; the unscoped pass before it left b
  // unchecked.
  EXPECT_EQ(*unchecked_for_labels(lib.store()), V{b});

  ASSERT_TRUE(replace_auto_labels(lib.store(), {}, {}, b));  // nothing replaced, still checked
  EXPECT_TRUE(unchecked_for_labels(lib.store())->empty());
  (void)c;

  // A bad kind anywhere in the list changes nothing.
  EXPECT_EQ(replace_auto_labels(lib.store(), {"review", "bogus"}, {}, std::nullopt).error(), "Unknown label: bogus");
  EXPECT_EQ(labels().size(), 2u);

  // A failing insert rolls the whole pass back, the deletes included.
  auto bad =
      replace_auto_labels(lib.store(), {"review"}, {{"nope", "review", std::nullopt, std::nullopt}}, std::nullopt);
  EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(labels().size(), 2u);

  // Reset: kinds in order; a bad kind stops it with the checks kept.
  ASSERT_TRUE(set_label(lib.store(), b, "unsigned", std::nullopt));
  EXPECT_EQ(reset_label_checks(lib.store(), {"review", "bogus"}).error(), "Unknown label: bogus");
  // The review kind was handled before bogus stopped the reset, so the automatic review labels are
  // gone while the user label of another kind stays.
  EXPECT_EQ(labels(), V{"b:unsigned:user"});
  EXPECT_TRUE(unchecked_for_labels(lib.store())->empty());
  ASSERT_TRUE(reset_label_checks(lib.store(), {}));
  // An empty reset clears the checks, so both read documents are unchecked again, and c is still
  // not counted.
  EXPECT_EQ(unchecked_for_labels(lib.store())->size(), 2u);
}

TEST_F(Labels, DismissedHoldsOnlyOne) {
  lib.exec("insert into document_labels (document_id, kind, dismissed) values ('" + a + "', 'ended', 2)");
  ASSERT_EQ(list_labels(lib.store())->size(), 1u);
  // Only the value 1 counts as dismissed; 2 reads as not dismissed.
  EXPECT_FALSE(list_labels(lib.store())->front().dismissed);
}

}  // namespace
}  // namespace tessaly
