// A help service for tests: records which topics were asked for instead of showing them.
#pragma once

#include "platform/qt/HelpService.h"

#include <vector>

namespace kw {

// Records the topics asked for; context 0 stands for the contents.
class RecordingHelpService final : public HelpService {
public:
    void showContents(QWidget*) override { m_shown.push_back(0); }
    bool showContext(QWidget*, int context) override {
        m_shown.push_back(context);
        return true;
    }
    const std::vector<int>& shown() const { return m_shown; }

private:
    std::vector<int> m_shown;
};

} // namespace kw
