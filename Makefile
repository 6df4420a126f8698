.PHONY: all build run test bench clean
all: build
build:
	bash scripts/build
run:
	bash scripts/run
test:
	bash scripts/test
bench:
	bash scripts/bench
clean:
	rm -rf build
