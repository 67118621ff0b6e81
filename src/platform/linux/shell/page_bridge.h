#pragma once

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace zelu::platform::linux_shell {

class GtkWebWindow;

// One message a page of `window` posted to the bridge: a named command goes
// to the program's command handler, a shell operation is checked against the
// window's permissions and run here. Messages from pages outside our origin
// are refused. Every message is answered exactly once through `reply`.
void handle_page_message(GtkWebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace zelu::platform::linux_shell
