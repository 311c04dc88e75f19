#include "platform/screenreaderkeys.h"

namespace {

// Windows' screen readers take their keys through hooks of their own, before a key
// reaches any program: nobody is to be asked here.
class NobodyListens : public KeyListeners
{
public:
    bool listening() override { return false; }
    void ask(const QKeyEvent&, std::function<void(bool)>) override {}
};

} // namespace

std::unique_ptr<KeyListeners> ScreenReaderKeys::accessibilityRegistry()
{
    return std::make_unique<NobodyListens>();
}
