// The help pages are built into the resource library; a program that shows them calls this once
// so that the linker keeps them.
#pragma once

namespace kw {
void initHelpResources();
} // namespace kw
