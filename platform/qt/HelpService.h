// The program's help: the contents page and numbered topics (the hot keys, the MIDI set-up
// dialog, the track copy dialog), shown in a help window. Behind an interface so that dialogs can
// offer Help without knowing the window, and tests can see which topic was asked for.
#pragma once

#include <vector>

class QWidget;

namespace kw {

class HelpService {
public:
    virtual ~HelpService() = default;
    virtual void showContents(QWidget* owner) = 0;
    // Returns false for a topic number the help does not have.
    virtual bool showContext(QWidget* owner, int context) = 0;
};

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
