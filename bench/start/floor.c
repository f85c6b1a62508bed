/* The floor of the embedding: one GTK 3 window holding one WebKitWebView that loads a two-line page. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] = "<!doctype html><title>Floor</title>\n<p>Hello from the floor.</p>\n";

/* Runs when the application is activated. The window is tied to the application, which keeps
   g_application_run going until that window is closed. */
static void on_activate(GtkApplication* app, gpointer unused) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  /* The page comes from memory with no base address, so neither a file nor the network is
     involved. */
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
  gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
  /* Non-unique, so every launch is a full process of its own and never hands over to a running
     instance. */
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
