// No event log on POSIX: under systemd the journal takes the log's lines.
#include "shell/service/eventlog.h"

namespace {

class tnoeventwriter final : public teventwriter {
public:
    void writeevent(teventtype, uint32_t, const std::string&) override { }
};

tnoeventwriter noeventwriter;

} // namespace

teventwriter& realeventwriter()
{
    return noeventwriter;
}
