/* The floor of any GTK 3 program's first frame on this display: gtk_init, one toplevel window
 * of the given size whose drawing area paints itself dark red with cairo on its first draw,
 * then the main loop. Nothing else: no menu, no OpenGL, no file, no image. scripts/compare-feh
 * times it from exec to the red pixels on the screen, beside the viewer and feh; a viewer
 * whose window is made with GTK cannot show its first picture sooner.
 *
 * With --menu, the window also has a menu bar of one menu with one item (the viewer's window
 * has a menu bar): the cost of the menu bar's first styling and fonts.
 *
 * Usage: gtk-first-frame-floor [WIDTH HEIGHT [--menu]]   (default 256 x 256, no menu) */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

static gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_source_rgb(cr, 190 / 255.0, 20 / 255.0, 20 / 255.0);
  cairo_paint(cr);
  return TRUE;
}

int main(int argc, char** argv) {
  const int width = argc > 2 ? atoi(argv[1]) : 256, height = argc > 2 ? atoi(argv[2]) : 256;
  const int menu = argc > 3 && strcmp(argv[3], "--menu") == 0;
  if (width <= 0 || height <= 0 || (argc > 3 && !menu)) {
    g_printerr("Usage: gtk-first-frame-floor [WIDTH HEIGHT [--menu]]\n");
    return 1;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (menu) {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* file = gtk_menu_item_new_with_mnemonic("_File");
    GtkWidget* items = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_menu_item_new_with_mnemonic("_Quit"));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  }
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, width, height);
  g_signal_connect(area, "draw", G_CALLBACK(Draw), NULL);
  gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
