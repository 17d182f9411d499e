/*
 * Checks the hashing, signing and passphrase sealing wrappers against published vectors and by
 * altering their inputs. The SHA-256 and Ed25519 cases compare results with fixed hex text, so a
 * wrong byte order or key layout shows even if signing and verifying agree with each other.
 * Sealing draws a new salt and nonce each time, so its test works by round trip instead: seal
 * once, then change one input of Open at a time and expect a refusal.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "crypto/ed25519.h"
#include "crypto/seal.h"
#include "crypto/sha256.h"

namespace norv::crypto {
namespace {

// For literals in this file: nothing checks the result, so the text must be valid hex.
Bytes Unhex(std::string_view s) { return HexDecode(s).value(); }

TEST(Sha256Test, KnownDigestsAndSavedPrefixState) {
  EXPECT_EQ(HexEncode(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexEncode(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A state that absorbed a 64-byte prefix, copied and finished per suffix, gives the one-shot
  // digest of prefix + suffix each time.
  std::string prefix(64, 'p');
  // 64 bytes are exactly one SHA-256 block, so hashing many texts with the same first block can do
  // that block's work once.
  Sha256Stream base;
  base.Update(prefix);
  // Nothing added, a byte in the second block, and 100 bytes that run on into a third.
  for (std::string suffix : {std::string(), std::string("a"), std::string(100, 'z')}) {
    // Works on a copy: updating `base` itself would carry one suffix into the next round.
    Sha256Stream s = base;
    s.Update(suffix);
    EXPECT_EQ(s.Final(), Sha256(prefix + suffix)) << suffix.size();
  }
}

// One published case, all in hex. `sig` is also compared directly with HexEncode's output, so its
// letters must be in the same case as that output.
struct RfcVector {
  const char* name;
  const char* secret;
  const char* pub;
  std::string message_hex;
  const char* sig;
};

// RFC 8032 section 7.1.
std::vector<RfcVector> Vectors() {
  // Adjacent literals are joined before anything is decoded, so a piece may end in the middle of a
  // byte: the first piece of TEST 1's signature has 91 digits.
  return {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b"
       "46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11"
       "d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc"
       "6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
       "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9"
       "f77b1"
       "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b2"
       "032"
       "9d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd"
       "177"
       "e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5"
       "d1a"
       "36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97"
       "b92"
       "8a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d"
       "8ac"
       "70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594"
       "e1a"
       "2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092c"
       "f67"
       "bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc"
       "9c9"
       "0bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c34"
       "14a"
       "8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2"
       "b1a"
       "e0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead"
       "94f"
       "3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58"
       "c30"
       "c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6"
       "724"
       "517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d"
       "78f"
       "f4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b5"
       "7f7"
       "f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc560"
       "0a3"
       "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f1"
       "7c0"
       "e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff35787"
       "6e5"
       "06b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d"
       "40f"
       "d9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64d"
       "fac"
       "86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c43"
       "6d"
       "94b5e8fcd4f681e30a6ac00a9704a188a03"},
  };
}

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.name);
    Bytes priv = Unhex(v.secret);
    Bytes pub = Unhex(v.pub);
    // The vectors list seed and public key apart, while Ed25519Sign takes them as one 64-byte key,
    // seed first.
    priv.insert(priv.end(), pub.begin(), pub.end());
    Bytes msg = Unhex(v.message_hex);
    Bytes want = Unhex(v.sig);

    auto sig = Ed25519Sign(priv, msg);
    EXPECT_EQ(HexEncode(sig), v.sig);
    // Verifies the published signature and not the one just made, so a mistake shared by signing
    // and verifying can't hide.
    EXPECT_TRUE(Ed25519Verify(pub, msg, want));

    // Appending a byte also works for TEST 1, whose message is empty and has no bit to flip.
    Bytes tampered = msg;
    tampered.push_back(0);
    EXPECT_FALSE(Ed25519Verify(pub, tampered, want));
    Bytes bad_sig = want;
    bad_sig[0] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pub, msg, bad_sig));
  }
}

TEST(Ed25519Test, GeneratedKeysSignAndVerifyAndWrongSizesFail) {
  auto kp = Ed25519Generate().value();
  // The private key carries the public key in its second half, the same layout the vectors are put
  // into above.
  EXPECT_TRUE(std::equal(kp.pub.begin(), kp.pub.end(), kp.priv.begin() + 32));
  Bytes msg = {1, 2, 3};
  auto sig = Ed25519Sign(kp.priv, msg);
  EXPECT_TRUE(Ed25519Verify(kp.pub, msg, sig));
  // The bytes are the right ones cut short by one, so only the length can cause the refusal. It is
  // reported as false, like a bad signature.
  EXPECT_FALSE(Ed25519Verify(std::span(kp.pub.data(), 31), msg, sig));
  EXPECT_FALSE(Ed25519Verify(kp.pub, msg, std::span(sig.data(), 63)));
}

}  // namespace
// The cheapest cost libsodium allows, so that the cases stay quick.
PassphraseCost Cheap() { return {1, 8192}; }

TEST(SealTest, OpensOnlyWithItsPassphraseContextAndBytes) {
  const std::vector<uint8_t> secret = {1, 2, 3, 4, 5, 6, 7, 8};
  auto sealed = Seal(secret, "correct horse", Cheap(), "ctx");
  ASSERT_TRUE(sealed.ok());
  // The box is the secret plus the tag, here 8 bytes and kSealTagSize; salt and nonce are separate
  // members.
  EXPECT_EQ(sealed->box.size(), secret.size() + kSealTagSize);
  auto opened = Open(*sealed, "correct horse", Cheap(), "ctx");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, secret);

  // One message covers a wrong passphrase, context or cost and altered data, so a caller can't
  // tell from it which one was wrong.
  const std::string wrong = "wrong passphrase, or the sealed data was altered";
  EXPECT_EQ(Open(*sealed, "correct horsE", Cheap(), "ctx").error().message(), wrong);
  EXPECT_EQ(Open(*sealed, "correct horse", Cheap(), "other").error().message(), wrong);
  // {2, 8192} is within bounds but not the cost used for sealing. The right passphrase is not
  // enough: Open must be given the same cost as Seal.
  EXPECT_EQ(Open(*sealed, "correct horse", {2, 8192}, "ctx").error().message(), wrong);
  // Goes through the members by pointer and flips one bit in each, always from a fresh copy, so
  // each is shown to matter alone.
  for (auto Sealed::*part : {&Sealed::salt, &Sealed::nonce, &Sealed::box}) {
    Sealed altered = *sealed;
    (altered.*part)[0] ^= 1;
    EXPECT_EQ(Open(altered, "correct horse", Cheap(), "ctx").error().message(), wrong);
  }
  // Shorter than the tag, so it could not hold even an empty secret; this is reported as a size
  // error, apart from the shared message.
  Sealed short_box = *sealed;
  short_box.box.resize(kSealTagSize - 1);
  EXPECT_EQ(Open(short_box, "correct horse", Cheap(), "ctx").error().message(),
            "sealed data has the wrong size");
  // Two seals of one secret share nothing.
  auto again = Seal(secret, "correct horse", Cheap(), "ctx");
  // Secret, passphrase, cost and context are the same as before, so the difference comes from
  // fresh random values in each Seal.
  EXPECT_NE(again->salt, sealed->salt);
  EXPECT_NE(again->nonce, sealed->nonce);

  EXPECT_FALSE(CostAllowed({0, 8192}));
  EXPECT_FALSE(CostAllowed({1, 1024}));
  // 8 << 30 is 2^33 and does not fit a 32-bit int, hence the 64-bit type.
  EXPECT_FALSE(CostAllowed({1, uint64_t{8} << 30}));
  EXPECT_TRUE(CostAllowed(InteractiveCost()));
  // Everything but the cost is right, which shows that Open checks the bounds itself and does not
  // rely on the caller having asked CostAllowed.
  EXPECT_EQ(Open(*sealed, "correct horse", {1, uint64_t{8} << 30}, "ctx").error().message(),
            "passphrase cost out of bounds");
}

}  // namespace norv::crypto
