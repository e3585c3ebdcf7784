// The location-template endpoints: identity, path id, body and validation
// through the shared request steps, then the template service.
#include "api/handlers/template_handler.hpp"

#include <utility>

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// The path value's name and its refusal text travel as one constant, which deletion and
// application pass to Admit; listing and creation pass none, as their routes carry no id.
constexpr PathId kTemplateID{"id", "Invalid template ID"};

using Refusal = models::TreeCreation::Refusal;
}  // namespace

boost::asio::awaitable<void> TemplateHandler::GetTemplates(http::Request& req,
                                                           http::Response& res) {
  // An empty result ends the handler with nothing written here, so Admit has to have put the
  // refusal into the response already. The other handlers here rely on the same rule.
  auto in = Admit(req, res);
  if (!in) co_return;
  auto templates = co_await templateService_->GetTemplates(req.Ctx(), in->caller.organizationID);
  if (!templates) co_return WriteFailure(res, failures::kGetTemplates, templates.error());
  models::AppendJson(res.JsonBody(200),
                     models::List<models::LocationTemplate>(std::move(*templates)));
}

boost::asio::awaitable<void> TemplateHandler::CreateTemplate(http::Request& req,
                                                             http::Response& res) {
  auto in = Admit<models::CreateTemplateRequest>(req, res, validate_);
  if (!in) co_return;
  // The body is moved into the service call, so nothing after this line may read it.
  auto creation = co_await templateService_->CreateTemplate(req.Ctx(), in->caller.organizationID,
                                                            std::move(in->body));
  if (!creation) co_return WriteFailure(res, failures::kCreateTemplate, creation.error());
  // The call can succeed and still carry a validation failure found by the service, so this test
  // must come before the made template is written.
  if (creation->invalid) co_return WriteValidationFailure(res, *creation->invalid);
  WriteRecord(res, 201, creation->made);
}

boost::asio::awaitable<void> TemplateHandler::DeleteTemplate(http::Request& req,
                                                             http::Response& res) {
  auto in = Admit(req, res, kTemplateID);
  if (!in) co_return;
  // The template's id goes ahead of the organization's here and in ApplyTemplate, the reverse of
  // the webhook service's calls.
  auto deleted =
      co_await templateService_->DeleteTemplate(req.Ctx(), in->id, in->caller.organizationID);
  if (!deleted) co_return WriteFailure(res, failures::kDeleteTemplate, deleted.error());
  res.NoContent();
}

boost::asio::awaitable<void> TemplateHandler::ApplyTemplate(http::Request& req,
                                                            http::Response& res) {
  auto in = Admit<models::ApplyTemplateRequest>(req, res, validate_, kTemplateID);
  if (!in) co_return;
  // Copied out first, because the body is moved away in the next statement while the choice
  // between 200 and 201 comes after it.
  const bool dryRun = in->body.DryRun;
  auto applied = co_await templateService_->ApplyTemplate(
      req.Ctx(), in->id, in->caller.organizationID, std::move(in->body));
  if (!applied) co_return WriteFailure(res, failures::kApplyTemplate, applied.error());
  // A refusal arrives inside a successful result, so it is looked at only once the service error
  // above is ruled out.
  switch (applied->refusal) {
    case Refusal::TemplateMissing:
      co_return res.JsonError(404, "Template not found");
    case Refusal::ParentMissing:
      co_return res.JsonError(404, "Parent location not found");
    case Refusal::NamesTaken:
      co_return WriteRecord(
          res, 409,
          models::NamesTaken{"Location names already taken", std::move(applied->takenNames)});
    // The one case that leaves the switch. There is no default, so a new refusal without a case of
    // its own would go on to a success answer.
    case Refusal::None:
      break;
  }
  // Tested after the refusals, so a dry run gets the same 404 and 409 answers as a real one. With
  // a count of 3, it answers 200 with 3 and the paths, a real run 201 with 3 and the root ids.
  if (dryRun) {
    co_return WriteRecord(res, 200,
                          models::TemplateDryRun{applied->count, std::move(applied->paths)});
  }
  WriteRecord(res, 201, models::TemplateApplied{applied->count, std::move(applied->rootIDs)});
}

std::shared_ptr<TemplateHandler> NewTemplateHandler(
    std::shared_ptr<service::TemplateService> templateService) {
  return std::make_shared<TemplateHandler>(std::move(templateService));
}

}  // namespace kb::handlers
