/* A stand-in input library with every entry point the tablet looks up but
   libevdev_next_event, to show that one missing entry point gives no tablet
   support. */
struct libevdev;
int libevdev_new_from_fd(int fd, struct libevdev** dev) { (void)fd; *dev = 0; return -1; }
void libevdev_free(struct libevdev* dev) { (void)dev; }
const char* libevdev_get_name(const struct libevdev* dev) { (void)dev; return ""; }
int libevdev_has_event_code(const struct libevdev* dev, unsigned t, unsigned c) {
  (void)dev; (void)t; (void)c; return 0;
}
const void* libevdev_get_abs_info(const struct libevdev* dev, unsigned c) {
  (void)dev; (void)c; return 0;
}
