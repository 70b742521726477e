// The page as static HTML that any browser shows as the page looks now: every
// shown seal's <object> replaced by an <img> of its current picture (a PNG
// data URL) that fills the holder <div>; scripts and <noscript> left out; UTF-8.
#pragma once
#include <string>

#include "platform/dom/dom.h"

namespace velumar::host {

std::string SnapshotHtml(const dom::Document& document);

}  // namespace velumar::host
