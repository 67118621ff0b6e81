/* A tiny drag source for the end-to-end test: a 200 x 200 window at the
 * top-left corner that drags the file URIs given on its command line. */
#include <gtk/gtk.h>

static char** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time,
                   gpointer p) {
  (void)w; (void)c; (void)info; (void)time; (void)p;
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(char*, argc);
  for (int i = 1; i < argc; ++i) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "e2e drag source");
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {(gchar*)"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
