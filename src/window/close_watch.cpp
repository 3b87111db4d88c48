#include "window/close_watch.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace {

// Sees every event before GTK, which drops a window's delete event while
// another window holds the grab.
void watchEvent(GdkEvent* event, gpointer data) {
    auto* watch = static_cast<BoxCloseWatch*>(data);
    if (event->type == GDK_DELETE &&
        event->any.window == gtk_widget_get_window(static_cast<GtkWidget*>(watch->window.GetHandle())))
        watch->onCloseRequest();
    gtk_main_do_event(event);
}

void toolkitOnly(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

BoxCloseWatch::BoxCloseWatch(wxTopLevelWindow& window_, std::function<void()> onCloseRequest_)
    : window(window_), onCloseRequest(std::move(onCloseRequest_)) {
    gdk_event_handler_set(watchEvent, this, nullptr);
}

BoxCloseWatch::~BoxCloseWatch() { gdk_event_handler_set(toolkitOnly, nullptr, nullptr); }
