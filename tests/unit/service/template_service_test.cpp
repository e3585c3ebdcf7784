// The template service over fake stores: the built-in templates before the
// own ones, built-in ones never changed, what an application hands the
// location store and what it answers, and templates made from a subtree.
#include "service/template_service.hpp"

#include <gtest/gtest.h>

#include "service/built_in_templates.hpp"
#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Refusal = models::TreeCreation::Refusal;

const Uuid kOrg = Id(1);
const Uuid kTemplate = Id(2);
const Uuid kParent = Id(3);

class TemplateServiceTest : public ::testing::Test {
 protected:
  // Declared first because the fakes below hold references to it: it is built before them and
  // destroyed after them.
  Journal journal;
  std::shared_ptr<FakeTemplates> templates = std::make_shared<FakeTemplates>(journal);
  std::shared_ptr<FakeLocations> locations = std::make_shared<FakeLocations>(journal);
  // Stands before the service, so the capture covers the service's construction as well as its
  // calls.
  StderrCapture log;
  std::shared_ptr<TemplateService> service = NewTemplateService(templates, locations);

  TemplateServiceTest() {
    templates->stored.ID = kTemplate;
    // Expands to six locations: two bays, each with two bins. The counts, ids and paths expected
    // below follow from this tree.
    templates->stored.Nodes = {
        models::TemplateNode{"Bay {1-2}",
                             "bay",
                             std::nullopt,
                             {models::TemplateNode{"Bin {A-B}", "bin", std::nullopt, {}}}}};
  }

  // Applies a template under kParent and runs the call to its end.
  Result<TemplateApplication> Apply(Uuid id, bool dryRun) {
    return Await(service->ApplyTemplate(Context::Background(), id, kOrg,
                                        models::ApplyTemplateRequest{kParent, dryRun}));
  }
};

TEST_F(TemplateServiceTest, TheBuiltInTemplatesComeFirstAndCountTheirLocations) {
  templates->list = {templates->stored};
  auto listed = Await(service->GetTemplates(Context::Background(), kOrg));
  ASSERT_TRUE(listed);
  const auto builtIn = BuiltInTemplates();
  ASSERT_EQ(listed->size(), builtIn.size() + 1);
  for (std::size_t i = 0; i < builtIn.size(); ++i) {
    EXPECT_TRUE((*listed)[i].BuiltIn);
    // Recounts from the nodes, so the count reported can't drift from the tree it describes.
    EXPECT_EQ((*listed)[i].LocationCount,
              static_cast<std::int64_t>(models::CountLocations((*listed)[i].Nodes)));
    EXPECT_GT((*listed)[i].LocationCount, 0);
  }
  EXPECT_EQ(listed->back().ID, kTemplate);
  // A fixed figure beside the recount above, which would still agree if the template itself
  // changed.
  EXPECT_EQ(builtIn[0].LocationCount, 284);
}

TEST_F(TemplateServiceTest, ABuiltInTemplateIsNeverDeleted) {
  auto deleted =
      Await(service->DeleteTemplate(Context::Background(), BuiltInTemplates()[0].ID, kOrg));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind, ErrorKind::Conflict);
  // The fake would have answered a delete with success, so the Conflict comes from the service,
  // which never asked the store.
  EXPECT_EQ(journal.Count("templates.Delete"), 0u);
}

TEST_F(TemplateServiceTest, AnApplicationHandsTheWholeTreeToTheStoreAtOnce) {
  auto applied = Apply(kTemplate, false);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->refusal, Refusal::None);
  // Two bays and four bins; the parent is not counted.
  EXPECT_EQ(applied->count, 6);
  const auto calls = journal.Of("locations.CreateTree");
  ASSERT_EQ(calls.size(), 1u);
  // The parent, then one fresh id per location; the roots are the bays.
  ASSERT_EQ(calls[0].ids.size(), 7u);
  EXPECT_EQ(calls[0].ids[0], kParent);
  // The ids run depth first: parent, Bay 1, its two bins, Bay 2, its two bins. The bays are
  // therefore at 1 and 4.
  EXPECT_EQ(applied->rootIDs, (std::vector<Uuid>{calls[0].ids[1], calls[0].ids[4]}));
  EXPECT_TRUE(applied->paths.empty());

  auto dry = Apply(kTemplate, true);
  ASSERT_TRUE(dry);
  EXPECT_EQ(dry->count, 6);
  EXPECT_TRUE(dry->rootIDs.empty());
  // Each bay comes directly before its own bins, the same order as the ids above.
  EXPECT_EQ(dry->paths, (std::vector<std::string>{"Bay 1", "Bay 1 / Bin A", "Bay 1 / Bin B",
                                                  "Bay 2", "Bay 2 / Bin A", "Bay 2 / Bin B"}));
}

TEST_F(TemplateServiceTest, RefusalsComeBackAsOutcomesAndFailuresAsErrors) {
  // The store call itself succeeds here; the refusal is part of its answer, so Apply returns a
  // value and not an error.
  locations->tree = {Refusal::NamesTaken, {"Bay 1"}};
  auto taken = Apply(kTemplate, false);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->refusal, Refusal::NamesTaken);
  EXPECT_EQ(taken->takenNames, std::vector<std::string>{"Bay 1"});
  EXPECT_TRUE(taken->rootIDs.empty());

  journal.FailOn("templates.GetByID", Error::NotFound("template not found"));
  auto missing = Apply(kTemplate, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->refusal, Refusal::TemplateMissing);
  // The one call is from the first application: without a template the service does not reach the
  // location store.
  EXPECT_EQ(journal.Count("locations.CreateTree"), 1u);

  // Replaces the NotFound set above. Only that kind becomes an outcome; this one comes back as an
  // error.
  journal.FailOn("templates.GetByID", "connection lost");
  EXPECT_FALSE(Apply(kTemplate, false));
}

TEST_F(TemplateServiceTest, ATemplateFromASubtreeIsCheckedLikeOneSent) {
  models::StorageLocation root;
  root.ID = kParent;
  root.Name = "Rack {1}";
  root.Type = "rack";
  locations->subtree = {root};
  // No nodes are given, only the location whose subtree is to become the template.
  models::CreateTemplateRequest request{"Rack", "", {}, kParent};
  auto made = Await(service->CreateTemplate(Context::Background(), kOrg, request));
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->invalid);
  ASSERT_EQ(made->made.Nodes.size(), 1u);
  // Braces in a template's name mark a range, as in "Bay {1-2}", so those of a real location's
  // name are doubled to stand for themselves.
  EXPECT_EQ(made->made.Nodes[0].Name, "Rack {{1}}");
  EXPECT_EQ(made->made.LocationCount, 1);
  ASSERT_EQ(templates->created.size(), 1u);

  locations->subtree[0].Type = "";
  made = Await(service->CreateTemplate(Context::Background(), kOrg, request));
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->invalid);
  // Still the one from the first request: the invalid template was not stored.
  EXPECT_EQ(templates->created.size(), 1u);

  // An empty subtree means there is no such location, which is an error and not an invalid
  // template.
  locations->subtree.clear();
  made = Await(service->CreateTemplate(Context::Background(), kOrg, request));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace kb::service
