# CI's steps: what each one needs and what it runs. .ci/run runs them with
# make -j, each as soon as what it needs is done, through scripts/ci/step,
# which logs and times it and lets it start when the cores can take it.
# Every artifact is made by one step and read from there by the others:
# the builds in build/, build-sanitize/, build-fuzz/ and build-arm/, the
# Debian packages in build-debs/, the roots of each Debian release and
# architecture in the cache of scripts/lib.bash.
#
# A step's target is its stamp, made when it passes; .ci/run removes them
# all first, so each run runs every step.

S := build-ci/stamps
# A step that keeps a job on each core busy (a build, a test suite) is
# heavy. A Debian package's build is not: it mostly waits on apt and dpkg,
# and compiles for a few seconds.
step = @scripts/ci/step $(notdir $@)
heavy = @scripts/ci/step --heavy $(notdir $@)
done = @mkdir -p $(S) && touch $@

ARM := armel arm64 mips mipsel mips-24kc mipsel-24kc amd64
# Each Debian release and architecture a package is made for, and so a root.
TARGETS := 12-amd64 12-armhf 13-amd64 13-armhf 13-arm64
# Where the apt repository is tried as a user takes it.
APT_FEEDS := 12-amd64 12-armhf 13-amd64

# In the order make starts them when it can: the longest chains first (the
# foreign roots, whose every program runs under qemu-user, and the static
# builds that three more steps wait on), so that the short steps fill the
# gaps.
all: $(S)/install-13-arm64 $(S)/install-12-armhf $(S)/install-13-armhf \
     $(S)/boot-armel $(S)/boot-arm64 $(S)/boot-mipsel $(S)/boot-mipsel-24kc \
     $(S)/openwrt $(S)/fuzz \
     $(foreach t,$(ARM),$(S)/static-tests-$(t)) $(S)/sizes \
     $(S)/install-12-amd64 $(S)/install-13-amd64 $(S)/preinst $(S)/systemd-boot \
     $(S)/test $(S)/valgrind $(S)/sanitize $(S)/armhf $(S)/debian-13 \
     $(S)/feeds-openwrt $(foreach t,$(APT_FEEDS),$(S)/apt-feed-$(t)) $(S)/reproducible

# What every step needs from Debian's packages on this machine, in one go.
$(S)/deps:
	$(step) sh -c 'scripts/setup/install-deps && scripts/setup/install-arm-deps && \
	  scripts/setup/ensure-packages clang lld llvm libclang-rt-14-dev valgrind mmdebstrap arch-test \
	    debian-archive-keyring qemu-user-static systemd-container man-db \
	    apt-utils signify-openbsd sudo'
	$(done)

# amd64: the README's test command, and what checks that build further.
$(S)/test: $(S)/deps
	$(heavy) scripts/test
	$(done)
$(S)/valgrind: $(S)/test
	$(step) scripts/ci/valgrind
	$(done)
$(S)/sanitize: $(S)/deps
	$(heavy) scripts/ci/sanitize
	$(done)
$(S)/fuzz: $(S)/deps
	$(step) scripts/ci/fuzz
	$(done)

# Roots of each release and architecture, made once; the checks copy them.
$(foreach t,$(TARGETS),$(S)/root-$(t)): $(S)/root-%: $(S)/deps
	$(step) scripts/setup/debian-root $(firstword $(subst -, ,$*)) $(lastword $(subst -, ,$*)) \
	  $(ROOTS)/debian-$*
	$(done)

# The README's two commands on a fresh Debian 13.
$(S)/debian-13: $(S)/root-13-amd64
	$(heavy) sh -c 'cd test/e2e && CONNECT_FRESH_DEBIAN=13 \
	  /usr/bin/python3 -m unittest -v test_fresh_debian'
	$(done)

# The armhf cross build and its tests; each static binary, its tests, its
# boot under a real kernel; the OpenWrt packages of the static binaries.
$(S)/armhf: $(S)/deps
	$(heavy) scripts/ci/arm armhf
	$(done)
$(foreach t,$(ARM),$(S)/static-$(t)): $(S)/static-%: $(S)/deps
	$(heavy) scripts/ci/arm static $*
	$(done)
$(foreach t,$(ARM),$(S)/static-tests-$(t)): $(S)/static-tests-%: $(S)/static-%
	$(heavy) scripts/ci/arm static-tests $*
	$(done)
$(S)/boot-armel $(S)/boot-arm64 $(S)/boot-mipsel $(S)/boot-mipsel-24kc: $(S)/boot-%: \
    $(S)/static-%
	$(step) scripts/ci/arm boot $*
	$(done)
$(S)/sizes: $(foreach t,$(ARM),$(S)/static-$(t))
	$(step) scripts/ci/arm sizes
	$(done)
$(S)/openwrt: $(foreach t,$(ARM),$(S)/static-$(t))
	$(step) sh -c 'cd test/e2e && CONNECT_STATIC_BUILDS=$(CURDIR)/build-arm \
	  CONNECT_OPENWRT_PACKAGES=$(CURDIR)/build-arm /usr/bin/python3 -m unittest -v test_openwrt_packages'
	$(done)

# The Debian packages: each built in a root of its release and checked,
# then installed in a fresh root of its own release and architecture after
# the packages of the other release that must be refused there (or, Debian
# 12's amd64 one on Debian 13, taken).
DEBS := build-debs
$(S)/deb-12-amd64 $(S)/deb-12-armhf: $(S)/root-12-amd64
$(S)/deb-13-amd64 $(S)/deb-13-armhf $(S)/deb-13-arm64: $(S)/root-13-amd64
$(foreach t,$(TARGETS),$(S)/deb-$(t)): $(S)/deb-%:
	$(step) bash -o pipefail -c 'scripts/package/deb $(subst -, ,$*) $(CURDIR)/$(DEBS) | tail -n 1 && \
	  cd test/e2e && CONNECT_DEBS=$(CURDIR)/$(DEBS) CONNECT_DEB_TARGET=$* \
	  /usr/bin/python3 -m unittest -v test_debian_packages.BuiltPackage'
	$(done)
$(S)/preinst: $(S)/deb-12-armhf $(S)/deb-13-armhf
	$(step) sh -c 'cd test/e2e && CONNECT_DEBS=$(CURDIR)/$(DEBS) \
	  /usr/bin/python3 -m unittest -v test_debian_packages.ArmhfPreinst'
	$(done)
$(S)/install-12-amd64: $(S)/deb-12-amd64 $(S)/deb-13-amd64
$(S)/install-12-armhf: $(S)/deb-12-armhf $(S)/deb-13-armhf
$(S)/install-13-amd64: $(S)/deb-13-amd64 $(S)/deb-12-amd64
$(S)/install-13-armhf: $(S)/deb-13-armhf $(S)/deb-12-armhf
$(S)/install-13-arm64: $(S)/deb-13-arm64
$(foreach t,$(TARGETS),$(S)/install-$(t)): $(S)/install-%: $(S)/root-%
	$(step) sh -c 'cd test/e2e && CONNECT_DEBS=$(CURDIR)/$(DEBS) CONNECT_DEB_TARGET=$* \
	  /usr/bin/python3 -m unittest -v test_debian_packages.FreshRoot'
	$(done)
$(S)/systemd-boot: $(S)/deb-12-amd64 $(S)/root-12-amd64
	$(step) bash -c 'url=$$(. scripts/lib.bash && default_gateway_url) && cd test/e2e && \
	  /usr/bin/python3 boot_root.py && GATEWAY_URL=$$url \
	  CONNECT_BOOT_DEB=$(CURDIR)/$(DEBS)/connect_1.2+deb12_amd64.deb \
	  ./run-in-netns /usr/bin/python3 -m unittest -v test_systemd_boot'
	$(done)

# A release made of the artifacts above, each as CI built it, its OpenWrt
# feeds read back and checked, its apt repository installed from and
# upgraded in fresh roots; one artifact of each kind built again elsewhere
# must be the same bytes.
$(S)/release: $(foreach t,$(ARM),$(S)/static-$(t)) $(foreach t,$(TARGETS),$(S)/deb-$(t))
	$(step) env RELEASE_REUSE=1 BUILD_ROOT=build-arm RELEASE_DEBS=$(CURDIR)/$(DEBS) \
	  scripts/publish/release build-ci/release
	$(done)
$(S)/feeds-openwrt: $(S)/release
	$(step) sh -c 'cd test/e2e && CONNECT_OPKG_FEEDS=$(CURDIR)/build-ci/release/openwrt/opkg \
	  CONNECT_APK_FEEDS=$(CURDIR)/build-ci/release/openwrt/apk \
	  CONNECT_FEED_KEYS=$(CURDIR)/build-ci/release/keys CONNECT_RELEASE=$(CURDIR)/build-ci/release \
	  /usr/bin/python3 -m unittest -v test_feeds test_release.ReleaseAsMade'
	$(done)
$(foreach t,$(APT_FEEDS),$(S)/apt-feed-$(t)): $(S)/apt-feed-%: $(S)/root-% \
    $(foreach t,$(TARGETS),$(S)/deb-$(t))
	$(step) sh -c 'cd test/e2e && CONNECT_APT_RELEASE=$(firstword $(subst -, ,$*)) \
	  CONNECT_APT_ARCH=$(lastword $(subst -, ,$*)) CONNECT_DEBS=$(CURDIR)/$(DEBS) \
	  /usr/bin/python3 -m unittest -v test_apt_feed'
	$(done)
$(S)/reproducible: $(S)/openwrt $(S)/deb-13-amd64
	$(heavy) sh -c 'cd test/e2e && CONNECT_FIRST_BUILDS=$(CURDIR)/build-arm \
	  CONNECT_DEBS=$(CURDIR)/$(DEBS) CONNECT_REBUILD_DIR=$(CURDIR)/build-ci/reproducible \
	  /usr/bin/python3 -m unittest -v test_reproducible'
	$(done)

.PHONY: all
