// A desktop window that offers files for dragging, as a file manager does: a press and a move on it start an
// XDND drag that carries the paths given on the command line as a text/uri-list.
// Usage: drag_source <x> <y> <path>...
// It prints a line when its window is on screen ("ready"), when a drag has begun and holds the pointer
// ("drag-begin"), and when a drag is over and the pointer is free again ("drag-end"), so that a test moves the
// pointer only once the drag can follow it and starts the next drag only after the last one let go.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char** g_paths;
static int g_count;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                             gpointer user_data) {
  (void)widget;
  (void)context;
  (void)info;
  (void)time;
  (void)user_data;
  gchar** uris = g_new0(gchar*, g_count + 1);
  for (int i = 0; i < g_count; ++i) uris[i] = g_filename_to_uri(g_paths[i], NULL, NULL);
  gtk_selection_data_set_uris(data, uris);
  g_strfreev(uris);
}

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

// The window (its event box mapped before it) is viewable: a press on it reaches the drag source.
static gboolean on_map_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  say("ready");
  return FALSE;
}

// GTK has grabbed the pointer before it announces the drag: every later motion goes to the drag.
static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget;
  (void)context;
  (void)data;
  say("drag-begin");
}

// A drop that no window took: without the slide-back of the drag icon to where the drag began. That icon is a
// window of its own that GTK moves on after the drag has ended; a press for the next drag, made while it still
// crossed the source, landed on it, and no drag began.
static gboolean on_drag_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer data) {
  (void)widget;
  (void)context;
  (void)result;
  (void)data;
  return TRUE;
}

// Announced once the drag is finished: the pointer grab is gone.
static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget;
  (void)context;
  (void)data;
  say("drag-end");
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source <x> <y> <path>...\n");
    return 2;
  }
  g_paths = argv + 3;
  g_count = argc - 3;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", GTK_TARGET_OTHER_APP, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
