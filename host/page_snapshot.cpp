#include "host/page_snapshot.h"

#include <map>
#include <memory>

#include "control/render/draw.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/gdi/image_codec.h"

namespace velumar::host {
namespace {

struct Picture {
  std::string holderDivId;
  std::string dataUrl;
};

// The PNG of a live holder at its <div>'s size; empty when it has none.
std::string PictureOf(control::WebObject& holder) {
  const control::WebObjectImpl& h = holder.impl();
  if (h.holderElement == nullptr) return {};
  int32_t width = h.holderElement->StylePixel("width");
  int32_t height = h.holderElement->StylePixel("height");
  if (width <= 0 || height <= 0) return {};
  std::optional<gdi::Surface> surface = control::render::RenderInstance(holder, width, height);
  if (!surface) return {};
  std::optional<gdi::Bytes> png = gdi::EncodePng(surface->view());
  if (!png) return {};
  return "data:image/png;base64," + crypto::Base64Encode(*png);
}

}  // namespace

std::string SnapshotHtml(const dom::Document& document) {
  // Pictures by the id of their <object>.
  std::map<std::string, Picture> pictures;
  for (dom::Element* e : document.All()) {
    auto holder = std::dynamic_pointer_cast<control::WebObject>(e->object);
    if (!holder || !holder->impl().isHolder() || holder->impl().deleted) continue;
    dom::Node* parent = e->parent();
    if (parent == nullptr || parent->AsElement() == nullptr) continue;
    pictures.emplace(e->id(), Picture{parent->AsElement()->id(), PictureOf(*holder)});
  }

  // A copy of the page, changed without touching the live one.
  std::shared_ptr<dom::Document> copy = dom::ParseDocument(document.Serialize());
  for (dom::Element* e : copy->All()) {
    // <noscript> too: a browser running scripts reads its content as raw
    // text, so markup the parser kept inside attributes there would come alive.
    if (e->IsTag("script") || e->IsTag("noscript")) {
      copy->KeepDetached(e->shared_from_this());
      if (e->parent() != nullptr) e->parent()->RemoveChild(e);
      continue;
    }
    for (const auto& [name, value] : std::vector(e->attributes())) {
      if (name.size() > 2 && (name[0] == 'o' || name[0] == 'O') &&
          (name[1] == 'n' || name[1] == 'N')) {
        e->RemoveAttribute(name);
      }
    }
    if (!e->IsTag("object")) continue;
    auto it = pictures.find(e->id());
    dom::Node* parent = e->parent();
    if (it == pictures.end() || parent == nullptr || parent->AsElement() == nullptr ||
        parent->AsElement()->id() != it->second.holderDivId) {
      continue;
    }
    auto img = std::make_shared<dom::Element>("img");
    img->SetAttribute("src", it->second.dataUrl);
    img->SetAttribute("alt", "");
    img->SetAttribute("style",
                      "position:absolute;left:0px;top:0px;width:100%;height:100%;border:0;");
    size_t index = e->IndexInParent();
    copy->KeepDetached(e->shared_from_this());
    parent->RemoveChild(e);
    parent->InsertChild(index, img);
  }
  if (dom::Element* head = copy->head()) {
    auto meta = std::make_shared<dom::Element>("meta");
    meta->SetAttribute("charset", "utf-8");
    head->InsertChild(0, meta);
    // What the tree cannot show as script still may run in a browser (a
    // javascript: address, an iframe's srcdoc, a plug-in); the policy forbids
    // all of it while pictures (data URLs) and styles still load.
    auto policy = std::make_shared<dom::Element>("meta");
    policy->SetAttribute("http-equiv", "Content-Security-Policy");
    policy->SetAttribute("content", "script-src 'none'; object-src 'none'");
    head->InsertChild(1, policy);
  }
  return copy->Serialize();
}

}  // namespace velumar::host
