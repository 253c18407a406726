# The fake model provider on 127.0.0.1 over TLS with the test CA's server
# certificate; it picks a free port and writes it to a file once it listens.
# Tests find it at QIWU_FAKE_MODEL_URL.
qiwu_fake_model_port="$QIWU_TEST_RUN_DIR/fake-model.port"
build/tests/qiwu_fake_model_server --cert "$QIWU_TEST_PKI_DIR/server.pem" --key "$QIWU_TEST_PKI_DIR/server.key" \
  --port-file "$qiwu_fake_model_port" &
qiwu_on_exit "qiwu_stop_child $!"
for _ in $(seq 1 200); do
  [ -s "$qiwu_fake_model_port" ] && break
  sleep 0.05
done
if [ ! -s "$qiwu_fake_model_port" ]; then
  echo "fake model server did not start" >&2
  exit 1
fi
export QIWU_FAKE_MODEL_URL="https://127.0.0.1:$(cat "$qiwu_fake_model_port")"
