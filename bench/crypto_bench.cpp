// Throughput of the cipher component and the value cryptor. Compare the streaming figures with OpenSSL's own
// AES-256-CBC and HMAC-SHA256 rates: bench/crypto_bench.sh prints both side by side.
#include "platform/crypto/MessageEncryptor.h"
#include "platform/crypto/RNDecryptor.h"
#include "platform/crypto/RNEncryptor.h"
#include "vault/crypto/NVValueCryptor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

namespace {

constexpr qsizetype kChunk = 1 << 20; // the file cryptor's chunk size
constexpr qsizetype kStreamSize = qsizetype(1) << 30; // 1 GiB, made chunk by chunk, never stored

platform::SecureBytes benchKey()
{
    return platform::SecureBytes(QByteArray("0123456789abcdef0123456789abcdef"));
}

QByteArray patternChunk()
{
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 2654435761u) >> 13);
    return chunk;
}

void ValueEncryptDecrypt(benchmark::State &state)
{
    const NVValueCryptor cryptor(benchKey(), benchKey());
    const QString title = QStringLiteral("Holiday photos 2024.jpg");
    for (auto _ : state) {
        const auto message = cryptor.encryptString(title);
        auto back = cryptor.decryptStringFromData(*message);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ValueEncryptDecrypt);

// Feeds 1 GiB through the streaming encryptor one chunk at a time, each next chunk handed in from the
// handler, as the file cryptor does.
void StreamEncrypt(benchmark::State &state)
{
    const QByteArray chunk = patternChunk();
    for (auto _ : state) {
        std::promise<void> done;
        qsizetype fed = 0;
        qint64 written = 0;
        auto next = [&](RNCryptor &cryptor) {
            if (fed == kStreamSize) {
                cryptor.finish();
                return;
            }
            fed += chunk.size();
            cryptor.addData(chunk);
        };
        auto encryptor = RNEncryptor::create(
            kRNCryptorAES256Settings, benchKey(), benchKey(), [&](RNCryptor &cryptor, const QByteArray &output) {
                written += output.size();
                if (cryptor.isFinished() || !cryptor.error().isNull())
                    done.set_value();
                else
                    next(cryptor);
            });
        next(*encryptor);
        done.get_future().wait();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * kStreamSize);
}
BENCHMARK(StreamEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Decrypts 1 GiB through the streaming decryptor. Its input is encrypted chunk by chunk just before it is
// handed in; that time is taken out of the figure.
void StreamDecrypt(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const QByteArray chunk = patternChunk();
    for (auto _ : state) {
        platform::MessageEncryptor source(benchKey(), benchKey());
        std::promise<void> done;
        qsizetype produced = 0;
        bool sourceFinished = false;
        bool ok = false;
        Clock::duration producing {};
        auto next = [&](RNCryptor &cryptor) {
            if (sourceFinished) {
                cryptor.finish();
                return;
            }
            const auto start = Clock::now();
            QByteArray ciphertext;
            ciphertext.reserve(kChunk + 64);
            bool good = true;
            if (produced < kStreamSize) {
                good = source.update(chunk, ciphertext);
                produced += chunk.size();
            } else {
                good = source.finish(ciphertext);
                sourceFinished = true;
            }
            producing += Clock::now() - start;
            if (!good)
                cryptor.finish();
            else
                cryptor.addData(ciphertext);
        };
        const auto start = Clock::now();
        auto decryptor = RNDecryptor::create(benchKey(), benchKey(), [&](RNCryptor &cryptor, const QByteArray &) {
            if (cryptor.isFinished() || !cryptor.error().isNull()) {
                ok = cryptor.isFinished();
                done.set_value();
            } else {
                next(cryptor);
            }
        });
        next(*decryptor);
        done.get_future().wait();
        if (!ok)
            state.SkipWithError("the stream did not decrypt");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start - producing).count());
    }
    state.SetBytesProcessed(state.iterations() * kStreamSize);
}
BENCHMARK(StreamDecrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
