.PHONY: all build run install uninstall package test test-asan fuzz bench clean
# Where `make install` puts the program, its launcher and icon.
PREFIX ?= $(HOME)/.local
all: build
build:
	bash scripts/build
run:
	bash scripts/run
install:
	bash scripts/install "$(PREFIX)"
uninstall:
	bash scripts/uninstall "$(PREFIX)"
package:
	bash scripts/package
test:
	bash scripts/test
test-asan:
	bash scripts/test-asan
fuzz:
	bash scripts/fuzz
bench:
	bash scripts/bench
clean:
	rm -rf build build-asan build-fuzz
