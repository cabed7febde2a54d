PYTHON ?= /usr/bin/python3
APP ?= examples/showcase/app.py

.PHONY: bootstrap build test pytest run clean

bootstrap:
	@scripts/bootstrap

build: bootstrap

# Every test: the Python suite, then the browser tests when the front end exists.
test: bootstrap
	$(PYTHON) -m pytest -q tests
	@if [ -d tests/browser ] && ls tests/browser/*.test.mjs >/dev/null 2>&1; then \
	  cd tests/browser && node --test; fi

run: bootstrap
	@if [ -f $(APP) ]; then $(PYTHON) -m quendal run $(APP); else $(PYTHON) -m quendal pyramid; fi

clean:
	rm -rf build
	find quendal -name '*.so' -delete
