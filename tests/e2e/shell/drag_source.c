/* Another application for the end-to-end test: a 200 x 200 window at the
 * top-left corner that either drags the files given on its command line or,
 * with --target, takes file drops and prints "dropped <path>" for each. It
 * prints "ready" once its window is mapped and, as they happen, "pressed"
 * (button 1 down on it), "drag-begin" (its drag has started), "drag-motion"
 * (a drag is over it, the first time of each drag) and "drag-end". */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>

static char** uris;
static gboolean motion_seen;

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer p) {
  (void)w; (void)p;
  if (e->button == 1) say("pressed");
  return FALSE;
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w; (void)c; (void)p;
  say("drag-begin");
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w; (void)c; (void)p;
  say("drag-end");
}

static gboolean on_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer p) {
  (void)w; (void)c; (void)x; (void)y; (void)time; (void)p;
  if (!motion_seen) say("drag-motion");
  motion_seen = TRUE;
  return FALSE;
}

static void on_leave(GtkWidget* w, GdkDragContext* c, guint time, gpointer p) {
  (void)w; (void)c; (void)time; (void)p;
  motion_seen = FALSE;
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w; (void)e; (void)p;
  say("ready");
  return FALSE;
}

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time,
                   gpointer p) {
  (void)w; (void)c; (void)info; (void)time; (void)p;
  gtk_selection_data_set_uris(data, uris);
}

static void on_received(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* data,
                        guint info, guint time, gpointer p) {
  (void)w; (void)x; (void)y; (void)info; (void)p;
  gchar** got = gtk_selection_data_get_uris(data);
  for (gchar** u = got; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, NULL, NULL);
    printf("dropped %s\n", file ? file : *u);
    g_free(file);
  }
  fflush(stdout);
  g_strfreev(got);
  gtk_drag_finish(c, TRUE, FALSE, time);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean target_mode = argc > 1 && strcmp(argv[1], "--target") == 0;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "e2e drag peer");
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {(gchar*)"text/uri-list", 0, 0};
  if (target_mode) {
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), NULL);
    g_signal_connect(box, "drag-motion", G_CALLBACK(on_motion), NULL);
    g_signal_connect(box, "drag-leave", G_CALLBACK(on_leave), NULL);
  } else {
    uris = g_new0(char*, argc);
    for (int i = 1; i < argc; ++i) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), NULL);
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
