# Reelvane: the three commands are `make deps`, `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build app run test format clean

deps:
	@./deps/install.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Everything: the application, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the application and its runtime folder, what `make run` needs.
app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target reelvane

# Without service settings (REELVANE_* or VITE_FIREBASE_* variables) the run gets local stand-ins of the remote
# services on 127.0.0.1 (tests/support/standins.py); with them it talks to the services they name.
run: deps
	@$(MAKE) --no-print-directory app
	/usr/bin/python3 tests/support/standins.py run $(abspath $(BUILD_DIR))/reelvane

# Every test runs once: a failure is a failure. A test that tries a step again (the window driver's start of the
# application) notes it in Testing/retries.log, which is shown at the end, pass or fail.
test: deps
	@$(MAKE) --no-print-directory build
	@rm -f $(BUILD_DIR)/Testing/retries.log
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --timeout 1200; status=$$?; \
	  if [ -s $(BUILD_DIR)/Testing/retries.log ]; then \
	    echo "Steps that passed only when tried again:"; cat $(BUILD_DIR)/Testing/retries.log; fi; exit $$status

# Formats every C++, Python and interface file in place (clang-format, black, Prettier); `make test` fails on a file
# that is not formatted, and on what flake8 and ESLint reject. It needs only the style tools, not the whole of deps.
format:
	@./deps/install.sh --style
	@./tools/code_style.py

clean:
	rm -rf $(BUILD_DIR)
