.PHONY: all build run test test-asan fuzz bench clean
all: build
build:
	bash scripts/build
run:
	bash scripts/run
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
