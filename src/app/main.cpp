// The reelvane executable: start-up lives in app::app_entry.
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
