#include "host/loop/window_notices.h"

#include "host/base/breadcrumbs.h"
#include "overlays/osd.h"
#include "runtime/base/player_notice.h"

namespace {

// Long enough to read a line about a save twice.
constexpr int kWindowNoticeMs = 6000;

}  // namespace

extern "C" void HostShowWindowNotices(void) {
  if (snes_osd_toast_text()[0]) return;
  char text[256];
  if (!player_notice_take(text, sizeof text)) return;
  // The toast holds one short line; the whole text is in the report.
  host_report_breadcrumb("window notice: %s", text);
  snes_osd_push(text, kWindowNoticeMs);
}
