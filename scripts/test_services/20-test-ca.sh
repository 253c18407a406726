# Throwaway certificates of this run (tests/support/make_test_pki.sh): a test
# CA that only the tests trust, the loopback server certificate it signs, and
# one signed by an untrusted CA.
QIWU_TEST_PKI_DIR="$QIWU_TEST_RUN_DIR/pki"
bash tests/support/make_test_pki.sh "$QIWU_TEST_PKI_DIR"
export QIWU_TEST_PKI_DIR
export QIWU_TEST_CA_FILE="$QIWU_TEST_PKI_DIR/ca.pem"
