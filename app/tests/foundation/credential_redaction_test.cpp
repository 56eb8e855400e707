#include <QtTest>

#include "foundation/CredentialRedaction.h"
#include "support/TestRegistry.h"

class CredentialRedactionTest : public QObject {
    Q_OBJECT

private slots:
    void redacts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char* name, const char* text, const char* shown) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(shown);
        };
        row("plain text stays", "git: not a git repository (or any parent)",
            "git: not a git repository (or any parent)");
        row("token counts stay", "input_tokens=500, max_tokens: 4096", "input_tokens=500, max_tokens: 4096");
        row("password in an address", "fatal: unable to access 'https://ann:hunter2@git.example.com/r.git/'",
            "fatal: unable to access 'https://ann:[redacted]@git.example.com/r.git/'");
        row("authorization header", "request had Authorization: Bearer abc.def-123_456 and failed",
            "request had Authorization: [redacted] and failed");
        row("bare bearer", "bearer 0123456789abcdef", "bearer [redacted]");
        row("named values", "api_key=XyZ123 password: 'p w' \"client_secret\": \"s\" token=t1",
            "api_key=[redacted] password: [redacted] \"client_secret\": [redacted] token=[redacted]");
        row("service tokens", "sk-ant-api03-AbCdEfGhIjKlMnOpQr and ghp_0123456789abcdefghijABCDEFGHIJ",
            "[redacted] and [redacted]");
        row("cloud key", "key AKIAABCDEFGHIJKLMNOP used", "key [redacted] used");
        row("json web token",
            "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
            "id [redacted]");
        row("private key",
            "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXkt\n-----END OPENSSH PRIVATE KEY-----\nend",
            "key:\n[redacted]\nend");
    }
    void redacts() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(redactCredentials(text), shown);
    }

    // Code read by an engine: a value named like a secret goes only when it has a secret's shape.
    void redactsOnlySecretShapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char* name, const char* text, const char* shown) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(shown);
        };
        const auto kept = [&row](const char* name, const char* text) { row(name, text, text); };
        kept("a call", "+    token = read_token()");
        kept("an index", "+password = os.environ[\"DB_PASSWORD\"]");
        kept("a field", "+self.token = token");
        kept("a type annotation", "+    api_key: str = \"\"");
        kept("a short word", "password: 'p w' token=t1");
        kept("counts", "input_tokens=500, max_tokens: 4096");
        kept("a long name without digits", "+const secret = configuredSecretValue;");
        row("a generated key", "+API_KEY=XyZ123abc9", "+API_KEY=[redacted]");
        row("a quoted secret", "\"client_secret\": \"s3cr3t-value-42\",", "\"client_secret\": [redacted],");
        row("a service token under a name", "token = \"ghp_0123456789abcdefghijABCDEFGHIJ\"", "token = [redacted]");
        row("a service token anywhere", "use(sk-ant-api03-AbCdEfGhIjKlMnOpQr)", "use([redacted])");
        row("a password in an address", "url = 'https://ann:hunter2@git.example.com/r.git'",
            "url = 'https://ann:[redacted]@git.example.com/r.git'");
        // Names that end in "key", and quoted values of 8 characters or more whatever their letters.
        row("an exported access key", "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
            "export AWS_SECRET_ACCESS_KEY=[redacted]");
        row("a framework's secret key", "+SECRET_KEY = 'django-insecure-abcdefghijklmnop'", "+SECRET_KEY = [redacted]");
        row("a camel-case signing key", "signingKey: \"hQ7vZ2kP9xL4mN8r\"", "signingKey: [redacted]");
        row("a passphrase of letters", "password = \"correcthorsebatterystaple\"", "password = [redacted]");
        row("a passphrase of words", "\"password\": \"correct horse battery staple\",", "\"password\": [redacted],");
        row("eight accented letters", "passphrase = 'e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301'",
            "passphrase = [redacted]");
        kept("seven accented letters", "passphrase = 'e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301'");
        kept("a quoted literal of seven", "password = \"hunter2\"");
        kept("a key read from the environment", "+    api_key = os.environ.get(\"API_KEY\")");
        kept("a bare key", "key = \"ctrl+shift+p\"");
        kept("a token that names no value", "token = ");
        row("a private key named as one",
            "private_key = -----BEGIN RSA PRIVATE KEY-----\nMIIEow1\n-----END RSA PRIVATE KEY-----",
            "private_key = [redacted]");
    }
    void redactsOnlySecretShapes() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(redactSecretShapes(text), shown);
    }
};

ORMIVA_TEST_GUILESS_MAIN(CredentialRedactionTest)
#include "credential_redaction_test.moc"
